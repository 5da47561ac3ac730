/*
 * Fills, checks and reads the fixed NTC record in place, keeping no state beyond the packet it is
 * handed. A sender initialises a packet once and then refills it for each datagram, so its names
 * and its sequence number carry over from one to the next. A receiver checks the identifier first,
 * then the field ranges, and only then turns the times back into seconds.
 */
#include "ntc/NTCPacket.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <random>

namespace vq {

namespace {

// N comes from the array itself, so the cut follows the field's size. It must stay below 256 for
// the count to fit its one-byte length; the fields here have 16 and 64.
template <std::size_t N>
std::uint8_t writeText(char (&field)[N], std::string_view text) {
    const std::size_t used = std::min(text.size(), N);
    // Clears what a longer earlier text left: "box" written over "master" would otherwise leave
    // "boxter" in the field.
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), used);
    return static_cast<std::uint8_t>(used);
}

}  // namespace

int ntc_pkt_init(ntc_packet_t* packet, std::string_view sourceName) {
    if (packet == nullptr) {
        errno = EINVAL;
        return -1;
    }
    // This clears seq too, so initialising a packet already in use restarts its count.
    std::memset(static_cast<void*>(packet), 0, sizeof(*packet));
    std::memcpy(packet->acn_pid, NTC_ACN_PID.data(), sizeof(packet->acn_pid));
    ntc_pkt_set_source(*packet, sourceName);
    return 0;
}

// Reads the identifier without knowing how many bytes arrived, so the caller must have checked the
// datagram's size before.
int ntc_pkt_validate(const ntc_packet_t* packet) {
    if (packet == nullptr) {
        return NTC_PKT_UNKNOWN_ERROR;
    }
    if (std::memcmp(packet->acn_pid, NTC_ACN_PID.data(), sizeof(packet->acn_pid)) != 0) {
        return NTC_PKT_INVALID_ACN_PID;
    }
    return NTC_PKT_SUCCESS;
}

const char* ntc_pkt_strerror(int code) {
    switch (code) {
        case NTC_PKT_SUCCESS:
            return "Success";
        case NTC_PKT_INVALID_ACN_PID:
            return "Invalid ACN Packet Identifier";
        case NTC_PKT_WRONG_SOURCE_NAME:
            return "Wrong Source Name";
        default:
            return "Unknown error";
    }
}

namespace {

// The fields are unsigned, so upper bounds are enough; hours have no limit.
bool timeInRange(const ntc_time_t& time) {
    return time.minutes < 60 && time.seconds < 60 && time.millis < 1000;
}

bool knownKind(char kind) {
    return kind == NTC_KIND_PLAY || kind == NTC_KIND_PAUSE || kind == NTC_KIND_STOP ||
           kind == NTC_KIND_SYNC || kind == NTC_KIND_PROBE;
}

}  // namespace

// Returns the first fault found, in field order. The length bytes can say up to 255, and a reader
// trusting one would run on into the fields behind the text.
NtcFieldFault ntc_pkt_check_fields(const ntc_packet_t& packet) {
    if (packet.addr_len > sizeof packet.addr) {
        return NtcFieldFault::AddressLength;
    }
    if (packet.source_len > sizeof packet.source_name) {
        return NtcFieldFault::SourceLength;
    }
    if (!knownKind(packet.data.kind)) {
        return NtcFieldFault::Kind;
    }
    if (!timeInRange(packet.data.clock)) {
        return NtcFieldFault::Clock;
    }
    if (packet.data.kind == NTC_KIND_SYNC && !timeInRange(packet.data.timecode)) {
        return NtcFieldFault::Timecode;
    }
    return NtcFieldFault::None;
}

const char* ntc_field_fault_text(NtcFieldFault fault) {
    switch (fault) {
        case NtcFieldFault::None:
            return "none";
        case NtcFieldFault::AddressLength:
            return "address length past its field";
        case NtcFieldFault::SourceLength:
            return "source name length past its field";
        case NtcFieldFault::Kind:
            return "unknown kind";
        case NtcFieldFault::Clock:
            return "clock out of range";
        case NtcFieldFault::Timecode:
            return "timecode out of range";
    }
    return "unknown";
}

std::uint32_t ntc_random_seq() {
    std::uint32_t value = 0;
    // A failed or short read falls back to the standard library's source.
    if (getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
        value = static_cast<std::uint32_t>(std::random_device{}());
    }
    // Below 2^31 and above 0: a record would have to send two thousand million
    // packets before its seq wrapped to the ask's 0.
    return (value & 0x7fffffffu) | 1u;
}

void ntc_time_write(ntc_time_t& time, double seconds) {
    // Callers never pass a negative time, but a typed time can be huge or not
    // finite; clamp so the conversion to an unsigned count stays defined.
    constexpr double kLargestMillis = 18446744073709549568.0;  // below 2^64
    // A time meant to sit on a whole millisecond may come a hair below it from
    // the arithmetic in seconds; a nanosecond's slack keeps the cut from
    // taking a whole millisecond off it.
    constexpr double kSlackMillis = 1e-6;
    const double millis =
        std::isfinite(seconds) ? std::floor(std::max(seconds, 0.0) * 1000.0 + kSlackMillis) : 0.0;
    // A huge finite time can become infinite when multiplied by 1000; the minimum brings that back
    // into range before the conversion.
    const auto m = static_cast<std::uint64_t>(std::min(millis, kLargestMillis));
    // For 3723.456 s, m is 3723456, s is 3723 and r is 123, giving 1 h, 2 min, 3 s and 456 ms.
    const std::uint64_t s = m / 1000;
    const std::uint64_t r = s % 3600;
    time.hours = static_cast<std::uint16_t>(m / 3600000);
    time.minutes = static_cast<std::uint8_t>(r / 60);
    time.seconds = static_cast<std::uint8_t>(r % 60);
    time.millis = static_cast<std::uint16_t>(m % 1000);
}

double ntc_time_seconds(const ntc_time_t& time) {
    return time.hours * 3600.0 + time.minutes * 60.0 + time.seconds + time.millis / 1000.0;
}

void ntc_pkt_fill(ntc_packet_t& packet, char kind, bool increment, double clockSeconds,
                  double timecodeSeconds) {
    packet.data.kind = kind;
    ntc_time_write(packet.data.clock, clockSeconds);
    // Otherwise the timecode of an earlier sync stays in the packet, which is why receivers check
    // it for a sync only.
    if (kind == NTC_KIND_SYNC && timecodeSeconds >= 0) {
        ntc_time_write(packet.data.timecode, timecodeSeconds);
    }
    // Counts before sending: a packet whose seq was set to 7 goes out as 8.
    if (increment) {
        packet.data.seq = static_cast<std::uint32_t>(packet.data.seq + 1u);
    }
}

double ntc_pkt_clock_seconds(const ntc_packet_t& packet) {
    return ntc_time_seconds(packet.data.clock);
}

double ntc_pkt_timecode_seconds(const ntc_packet_t& packet) {
    return ntc_time_seconds(packet.data.timecode);
}

void ntc_pkt_set_addr(ntc_packet_t& packet, std::string_view address) {
    packet.addr_len = writeText(packet.addr, address);
}

void ntc_pkt_set_source(ntc_packet_t& packet, std::string_view sourceName) {
    packet.source_len = writeText(packet.source_name, sourceName);
}

}  // namespace vq
