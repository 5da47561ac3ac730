// Wireshark's Art-Net dissector, through tshark, as the independent judge of
// what goes on the wire: every captured datagram must be an ArtTimeCode with
// the right OpCode and ProtVer, carrying exactly the bytes the encoder sent, at
// every rate.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QTemporaryDir>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "Sandbox.h"
#include "artnet/ArtNetEncoderObject.h"

extern char** environ;

namespace vq::artnet::test {
namespace {

using namespace std::chrono_literals;

class Recorder : public SendObserver {
  public:
    // All slots exist up front, so sent() never reallocates while another thread reads a packet.
    Recorder() : packets_(4096) {}
    virtual ~Recorder() = default;
    void sent(std::int64_t, std::int64_t, const ArtTimeCodePacket& packet) override {
        // The packet is written before the count goes up, so whoever sees count() return n can
        // read packets 0 to n-1. Load and store are separate steps, which allows for one sending
        // thread only. Packets past the 4096th are not recorded.
        const std::size_t i = count_.load();
        if (i < packets_.size()) {
            packets_[i] = packet;
            count_.store(i + 1);
        }
    }
    std::size_t count() const { return count_.load(); }
    const ArtTimeCodePacket& operator[](std::size_t i) const { return packets_[i]; }

  private:
    std::vector<ArtTimeCodePacket> packets_;  // in place before the loop runs
    std::atomic<std::size_t> count_{0};
};

std::string hex(const ArtTimeCodePacket& packet) {
    std::string text;
    char two[3];
    for (const std::uint8_t byte : packet) {
        // Two lowercase digits per byte and no separators, to match how tshark prints udp.payload;
        // the 19 bytes become 38 characters.
        std::snprintf(two, sizeof two, "%02x", byte);
        text += two;
    }
    return text;
}

std::vector<std::string> lines(const std::string& command) {
    std::vector<std::string> out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        // An empty line is kept as an entry, so the result has one entry per line of output. That
        // lets the test count packets by counting lines. A line over 511 characters would be split
        // into several entries.
        std::string line(buffer);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.pop_back();
        }
        out.push_back(line);
    }
    ::pclose(pipe);
    return out;
}

bool fileHas(const std::string& path, const std::string& text) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str().find(text) != std::string::npos;
}

TEST(ArtNetWiresharkTest, EveryPacketIsArtTimeCodeCarryingWhatWasSentAtEveryRate) {
    VQ_REQUIRE_SANDBOX();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string capture = dir.filePath("artnet.pcapng").toStdString();
    const std::string log = dir.filePath("tshark.log").toStdString();

    // tshark on loopback, its messages to a file, until SIGINT.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 2 is tshark's stderr, where the "Capturing on" message polled for below appears.
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const char* argv[] = {"tshark",        "-i",   "lo", "-f", "udp port 6454", "-w",
                          capture.c_str(), nullptr};
    pid_t tshark = -1;
    ASSERT_EQ(posix_spawnp(&tshark, "tshark", &actions, nullptr, const_cast<char**>(argv), environ),
              0);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_TRUE(vq::test::waitUntil([&] { return fileHas(log, "Capturing on"); }, 20.0))
        << "tshark did not start capturing";
    // It says so a moment before its filter is in place.
    std::this_thread::sleep_for(1s);

    // Declared before the encoder, so it is destroyed after it and the observer pointer stays
    // valid throughout.
    Recorder recorder;
    ArtNetEncoderObject encoder({"lo", {"127.0.0.1"}}, &recorder);
    std::vector<std::pair<std::size_t, const FrameRate*>> segments;  // first packet of each rate
    for (const FrameRate& rate : frameRates()) {
        // Read while the encoder is stopped, so the count is the index of the first packet at this
        // rate.
        segments.emplace_back(recorder.count(), &rate);
        encoder.setFrameRate(rate);
        // At 25 frames a second the minute is 10 frames away, and the 13 packets waited for below
        // reach past it.
        encoder.setCurrentTimeSeconds(59.6);  // across a minute: drop-frame labels skip 00 and 01
        encoder.start();
        // Half a second of frames: past the minute.
        const std::size_t wanted = segments.back().first + std::size_t(rate.rate / 2) + 1;
        EXPECT_TRUE(vq::test::waitUntil([&] { return recorder.count() >= wanted; }));
        encoder.stop();
    }
    // Gives the last packets time to reach the capture before tshark is interrupted; waiting for
    // its exit then ensures the file is finished before it is read.
    std::this_thread::sleep_for(500ms);
    ::kill(tshark, SIGINT);
    int status = 0;
    ::waitpid(tshark, &status, 0);

    const std::string read = "tshark -r " + capture + " -T fields -E separator=,";
    // One line per captured packet, with no display filter, so a stray datagram on the port shows
    // up as a surplus line.
    const std::vector<std::string> all = lines(read + " -e udp.payload 2>/dev/null");
    // The display filter keeps only what the dissector recognised as time code, so a packet it
    // rejects makes this list shorter than the first.
    const std::vector<std::string> timecode =
        lines(read +
              " -Y artnet.time_code -e artnet.header.opcode -e artnet.header.protver"
              " -e udp.payload 2>/dev/null");
    // Keeps the equal-size checks below from passing on a run that sent next to nothing.
    ASSERT_GT(recorder.count(), 50u);
    ASSERT_EQ(all.size(), recorder.count()) << "every packet sent, and nothing else, was captured";
    ASSERT_EQ(timecode.size(), all.size()) << "the dissector took each one for ArtTimeCode";
    for (std::size_t i = 0; i < timecode.size(); ++i) {
        // Packets are matched by position, so a change of order on the way would fail here too.
        EXPECT_EQ(timecode[i], "0x9700,14," + hex(recorder[i])) << "packet " << i;
    }
    for (const auto& [first, rate] : segments) {
        ASSERT_LT(first, recorder.count());
        // Byte 18 is the type, the last byte of the packet.
        EXPECT_EQ(recorder[first][18], static_cast<std::uint8_t>(timecodeType(*rate)))
            << rate->title;
    }
}

}  // namespace
}  // namespace vq::artnet::test
