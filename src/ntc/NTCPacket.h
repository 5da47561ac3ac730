#pragma once

#include <boost/endian/arithmetic.hpp>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

// The NTC datagram: one fixed 148-byte record whose memory image is the wire
// image. Multi-byte fields are little-endian whatever the host (the Boost.Endian
// unaligned types store them so); there is no padding, so several fields start
// at odd offsets. Text fields carry no terminator: the length byte in front says
// how many bytes are used, and the rest of the field is zero.

namespace vq {

inline constexpr std::size_t NTC_PACKET_SIZE = 148;
inline constexpr std::string_view NTC_ACN_PID = "NTCv0.1";

inline constexpr char NTC_KIND_PLAY = 'f';
inline constexpr char NTC_KIND_PAUSE = 'p';
inline constexpr char NTC_KIND_STOP = 's';
inline constexpr char NTC_KIND_SYNC = 'k';
inline constexpr char NTC_KIND_PROBE = 't';

enum ntc_pkt_result_t : int {
    NTC_PKT_SUCCESS = 0,
    NTC_PKT_UNKNOWN_ERROR = 1,
    NTC_PKT_INVALID_ACN_PID = 2,
    NTC_PKT_WRONG_SOURCE_NAME = 3,
};

// A time of day without a day limit: 25 hours stays 25.
struct ntc_time_t {
    boost::endian::little_uint16_t hours;
    std::uint8_t minutes;
    std::uint8_t seconds;
    boost::endian::little_uint16_t millis;
};

// The tail of the packet from `kind` on, as handed to a slave's owner.
//
// Bytes the protocol leaves reserved (zero, never read by peers that do not
// use them) carry this system's extensions; a packet whose reserved bytes are
// all zero has none of them. Offsets in the datagram:
//
//    90  1  auth_algorithm   0: none; 1: HMAC-SHA256 cut to its first 16 bytes
//    91  1  flags            NTC_FLAG_PATH_DELAY: path_delay_us,
//                            echoed_counter and latency_ms tell the slave
//                            where its clock stands (below) and the whole
//                            milliseconds the master took off this packet's
//                            clock;
//                            NTC_FLAG_ECHO: echoed_counter holds the counter of
//                            the probe this datagram answers;
//                            NTC_FLAG_FROM_MASTER: signed by a master
//    92  1  latency_ms       unsigned 8-bit
//   109  3  path_delay_us    unsigned 24-bit, microseconds: how long after the
//                            clock carried by the probe named in
//                            echoed_counter the master's clock read when that
//                            probe reached the slave (the part of a
//                            millisecond the carried clock cut off, and half
//                            the probe's round trip: the shortest of its burst)
//   112  4  key_id           unsigned 32-bit: which key signed (see NTCAuth.h)
//   116  8  counter          unsigned 64-bit, rising with every datagram the
//                            sender signs (a receiver's replay window)
//   124  8  echoed_counter   unsigned 64-bit: in an answer (NTC_FLAG_ECHO) the
//                            counter of the probe it answers; in a master's
//                            packet with NTC_FLAG_PATH_DELAY the seq of the
//                            probe path_delay_us was measured on
//   132 16  tag              HMAC-SHA256 over all 148 bytes with the tag
//                            zeroed, keyed with the shared key, cut to 16
//
// An answer's tag thus covers the probe's seq and counter, so that an answer
// cannot be replayed for another probe. Without a key all of them but the
// path delay and latency stay zero.
struct NTCData {
    char kind;
    std::uint8_t auth_algorithm;
    std::uint8_t flags;
    std::uint8_t latency_ms;
    boost::endian::little_uint32_t seq;
    ntc_time_t clock;     // a time on the sender's device clock
    ntc_time_t timecode;  // meaningful in kind 'k' only
    boost::endian::little_uint24_t path_delay_us;
    boost::endian::little_uint32_t key_id;
    boost::endian::little_uint64_t counter;
    boost::endian::little_uint64_t echoed_counter;
    std::uint8_t tag[16];
};

inline constexpr std::uint8_t NTC_AUTH_NONE = 0;
inline constexpr std::uint8_t NTC_AUTH_HMAC_SHA256_128 = 1;
inline constexpr std::uint8_t NTC_FLAG_PATH_DELAY = 0x01;
inline constexpr std::uint8_t NTC_FLAG_ECHO = 0x02;
inline constexpr std::uint8_t NTC_FLAG_FROM_MASTER = 0x04;

struct ntc_packet_t {
    std::uint8_t addr_len;
    char addr[16];  // the sender's own listener address
    char acn_pid[7];
    std::uint8_t source_len;
    char source_name[64];
    NTCData data;
};

static_assert(sizeof(ntc_time_t) == 6 && alignof(ntc_time_t) == 1);
static_assert(offsetof(ntc_time_t, hours) == 0 && offsetof(ntc_time_t, minutes) == 2 &&
              offsetof(ntc_time_t, seconds) == 3 && offsetof(ntc_time_t, millis) == 4);
static_assert(sizeof(NTCData) == 59 && alignof(NTCData) == 1);
static_assert(offsetof(NTCData, kind) == 0 && offsetof(NTCData, auth_algorithm) == 1 &&
              offsetof(NTCData, flags) == 2 && offsetof(NTCData, seq) == 4 &&
              offsetof(NTCData, clock) == 8 && offsetof(NTCData, timecode) == 14 &&
              offsetof(NTCData, path_delay_us) == 20 && offsetof(NTCData, key_id) == 23 &&
              offsetof(NTCData, counter) == 27 && offsetof(NTCData, echoed_counter) == 35 &&
              offsetof(NTCData, tag) == 43);
static_assert(sizeof(ntc_packet_t) == NTC_PACKET_SIZE && alignof(ntc_packet_t) == 1);
static_assert(offsetof(ntc_packet_t, addr_len) == 0 && offsetof(ntc_packet_t, addr) == 1 &&
              offsetof(ntc_packet_t, acn_pid) == 17 && offsetof(ntc_packet_t, source_len) == 24 &&
              offsetof(ntc_packet_t, source_name) == 25 && offsetof(ntc_packet_t, data) == 89);
static_assert(offsetof(ntc_packet_t, data) + offsetof(NTCData, seq) == 93 &&
              offsetof(ntc_packet_t, data) + offsetof(NTCData, clock) == 97 &&
              offsetof(ntc_packet_t, data) + offsetof(NTCData, timecode) == 103 &&
              offsetof(ntc_packet_t, data) + offsetof(NTCData, path_delay_us) == 109 &&
              offsetof(ntc_packet_t, data) + offsetof(NTCData, tag) == 132);
static_assert(std::is_trivially_copyable_v<ntc_packet_t> &&
              std::is_standard_layout_v<ntc_packet_t>);

// Zeroes the packet, writes the identifier and the source name (cut to 64
// bytes). Without a packet: errno = EINVAL and -1.
int ntc_pkt_init(ntc_packet_t* packet, std::string_view sourceName);
// NTC_PKT_UNKNOWN_ERROR without a packet, NTC_PKT_INVALID_ACN_PID for a wrong
// identifier, otherwise NTC_PKT_SUCCESS. Looks at nothing else.
int ntc_pkt_validate(const ntc_packet_t* packet);
const char* ntc_pkt_strerror(int code);

// What a receiver checks beyond the identifier before it uses a packet: the
// text lengths within their fields, a kind it knows, times within their ranges
// (the timecode of a sync only: other kinds leave it unset).
enum class NtcFieldFault { None, AddressLength, SourceLength, Kind, Clock, Timecode };
NtcFieldFault ntc_pkt_check_fields(const ntc_packet_t& packet);
const char* ntc_field_fault_text(NtcFieldFault fault);

// Receivers read one byte more than a packet, so that a longer datagram shows
// as such instead of arriving cut to a packet.
inline constexpr std::size_t kNtcReceiveBufferBytes = NTC_PACKET_SIZE + 1;

// A sequence number to start a record at: from the system's random source, never
// within a burst of wrapping to 0 (which is an ask).
std::uint32_t ntc_random_seq();

// Sets kind and clock; the timecode only for 'k' with timecode >= 0; with
// `increment`, seq + 1 (wrapping). Times are truncated to milliseconds.
void ntc_pkt_fill(ntc_packet_t& packet, char kind, bool increment, double clockSeconds,
                  double timecodeSeconds);
void ntc_time_write(ntc_time_t& time, double seconds);
double ntc_time_seconds(const ntc_time_t& time);
double ntc_pkt_clock_seconds(const ntc_packet_t& packet);
double ntc_pkt_timecode_seconds(const ntc_packet_t& packet);

// Replace the address or source text, cut to the field, rest of it zero.
void ntc_pkt_set_addr(ntc_packet_t& packet, std::string_view address);
void ntc_pkt_set_source(ntc_packet_t& packet, std::string_view sourceName);

}  // namespace vq
