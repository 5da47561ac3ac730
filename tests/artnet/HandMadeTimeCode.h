/*
 * Builds ArtTimeCode packets from plain numbers for tests of the receiving side. One function lays
 * out a packet, and the other uses it to make a labelled table of packets a reader must refuse.
 * The table is run directly through the reader and also sent over UDP, where the count of ignored
 * packets must equal the table's size, so an entry that is accepted breaks both tests.
 */
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace vq::artnet::test {

// An ArtTimeCode as the protocol lays it out, built here byte by byte so that
// the reader is not judged against the program's own encoder.
inline std::vector<std::uint8_t> handMade(int hours, int minutes, int seconds, int frames,
                                          int type) {
    // Values are not range-checked, which is what lets the table below ask for hour 24 or type
    // 255.
    return {'A',
            'r',
            't',
            '-',
            'N',
            'e',
            't',
            0,
            0x00,
            0x97,
            0x00,
            14,
            0,
            0,
            static_cast<std::uint8_t>(frames),
            static_cast<std::uint8_t>(seconds),
            static_cast<std::uint8_t>(minutes),
            static_cast<std::uint8_t>(hours),
            static_cast<std::uint8_t>(type)};
}

// Every way a datagram can be off, one field at a time from a good packet.
inline std::vector<std::pair<const char*, std::vector<std::uint8_t>>> malformedTimeCodes() {
    std::vector<std::pair<const char*, std::vector<std::uint8_t>>> table;
    // Starts from a fresh valid packet on each call, so changes do not add up between entries.
    const auto changed = [](std::size_t index, std::uint8_t value) {
        auto bytes = handMade(1, 2, 3, 4, 1);
        bytes[index] = value;
        return bytes;
    };
    auto shortOne = handMade(1, 2, 3, 4, 1);
    shortOne.pop_back();
    table.emplace_back("one byte short", shortOne);
    table.emplace_back("empty", std::vector<std::uint8_t>{});
    table.emplace_back("ID letter", changed(0, 'a'));
    table.emplace_back("ID without its zero", changed(7, ' '));
    table.emplace_back("ArtDmx opcode", changed(9, 0x50));
    table.emplace_back("opcode low byte", changed(8, 0x01));
    // Needs two bytes changed at once: 0x00, 0x97 becomes 0x97, 0x00, which reads low byte first
    // as 0x0097.
    table.emplace_back("opcode byte-swapped", [] {
        auto bytes = handMade(1, 2, 3, 4, 1);
        std::swap(bytes[8], bytes[9]);
        return bytes;
    }());
    table.emplace_back("version 13", changed(11, 13));
    table.emplace_back("version 0", changed(11, 0));
    // One past the highest valid type, 3.
    table.emplace_back("type 4", handMade(1, 2, 3, 4, 4));
    table.emplace_back("type 255", handMade(1, 2, 3, 4, 255));
    table.emplace_back("hour 24", handMade(24, 0, 0, 0, 1));
    table.emplace_back("minute 60", handMade(1, 60, 0, 0, 1));
    table.emplace_back("second 60", handMade(1, 0, 60, 0, 1));
    // Frame numbers start at 0, so the first one refused equals the type's frame count: 24, 25 or
    // 30.
    table.emplace_back("frame 24 at film", handMade(1, 0, 0, 24, 0));
    table.emplace_back("frame 25 at EBU", handMade(1, 0, 0, 25, 1));
    table.emplace_back("frame 30 at SMPTE", handMade(1, 0, 0, 30, 3));
    table.emplace_back("frame 255", handMade(1, 0, 0, 255, 3));
    // Type 2 is drop-frame, where minute 1 begins at frame 2, so 01:01:00 has no frames 0 and 1.
    table.emplace_back("dropped frame 0", handMade(1, 1, 0, 0, 2));
    table.emplace_back("dropped frame 1", handMade(1, 1, 0, 1, 2));
    return table;
}

}  // namespace vq::artnet::test
