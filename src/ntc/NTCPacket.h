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
struct NTCData {
    char kind;
    std::uint8_t reserved1[3];
    boost::endian::little_uint32_t seq;
    ntc_time_t clock;     // a time on the sender's device clock
    ntc_time_t timecode;  // meaningful in kind 'k' only
    std::uint8_t reserved2[39];
};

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
static_assert(offsetof(NTCData, kind) == 0 && offsetof(NTCData, seq) == 4 &&
              offsetof(NTCData, clock) == 8 && offsetof(NTCData, timecode) == 14 &&
              offsetof(NTCData, reserved2) == 20);
static_assert(sizeof(ntc_packet_t) == NTC_PACKET_SIZE && alignof(ntc_packet_t) == 1);
static_assert(offsetof(ntc_packet_t, addr_len) == 0 && offsetof(ntc_packet_t, addr) == 1 &&
              offsetof(ntc_packet_t, acn_pid) == 17 && offsetof(ntc_packet_t, source_len) == 24 &&
              offsetof(ntc_packet_t, source_name) == 25 && offsetof(ntc_packet_t, data) == 89);
static_assert(offsetof(ntc_packet_t, data) + offsetof(NTCData, seq) == 93 &&
              offsetof(ntc_packet_t, data) + offsetof(NTCData, clock) == 97 &&
              offsetof(ntc_packet_t, data) + offsetof(NTCData, timecode) == 103 &&
              offsetof(ntc_packet_t, data) + offsetof(NTCData, reserved2) == 109);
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
