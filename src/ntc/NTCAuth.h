#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ntc/NTCPacket.h"

// Authentication of NTC datagrams with a pre-shared key, carried in bytes the
// protocol leaves reserved (layout in NTCPacket.h), after the pattern of PTP's
// authentication TLV and NTP's symmetric keys: the sender writes a key id, a
// counter that rises with every datagram it signs and, for an answer, the
// counter of the probe it answers; then a truncated HMAC-SHA256 over the whole
// datagram with the tag zeroed. Peers that do not use them ignore those bytes.

namespace vq {

// The shared secret: the bytes of a file, at least kMinBytes of them.
struct NTCKey {
    static constexpr std::size_t kMinBytes = 32;
    static constexpr std::size_t kMaxBytes = 4096;
    std::vector<unsigned char> bytes;
    std::uint32_t id = 0;  // names the key on the wire without giving it away
};

// Reads a key file. Throws std::runtime_error with a message for the user when
// the file cannot be read, holds fewer than kMinBytes bytes (or more than
// kMaxBytes), or may be read or written by anyone but its owner.
NTCKey loadNtcKeyFile(const std::string& path);
// A key from bytes (the file's content); throws as above for a wrong size.
NTCKey makeNtcKey(std::vector<unsigned char> bytes);

enum class NtcAuthVerdict {
    Valid,
    Unsigned,   // no tag, or an algorithm we do not know
    WrongKey,   // another key id
    BadTag,     // forged or changed on the way
    Replayed,   // a counter already seen, or too old
    WrongEcho,  // an answer whose echoed counter is not its probe's
    WrongSide,  // signed by a peer of the receiver's own side
};
const char* ntcAuthVerdictText(NtcAuthVerdict verdict);

class NTCAuthenticator {
  public:
    enum class Role { Master, Slave };
    // Counters start at the wall clock's nanoseconds, so that a sender that
    // restarts goes on above what its receivers have seen. What a master signs
    // says so (NTC_FLAG_FROM_MASTER) and is taken by slaves only, and the
    // other way round: a datagram sent back to its own side, under another
    // address, is refused.
    NTCAuthenticator(NTCKey key, Role role);

    // Writes the algorithm, key id, the next counter and (with `echoed`, for an
    // answer) the probe's counter, then the tag. Call it last, after the time
    // stamp and every other byte are in. Returns the counter used.
    std::uint64_t sign(ntc_packet_t& packet, const std::uint64_t* echoed = nullptr);
    // Algorithm, key id and tag; the replay window is the receiver's.
    NtcAuthVerdict verify(const ntc_packet_t& packet) const;
    std::uint32_t keyId() const { return key_.id; }

  private:
    void tagOf(const ntc_packet_t& packet, unsigned char (&tag)[16]) const;

    const NTCKey key_;
    const Role role_;
    std::atomic<std::uint64_t> counter_;
};

// An authenticator for the key, none without one.
std::unique_ptr<NTCAuthenticator> authenticatorFor(std::optional<NTCKey> key,
                                                   NTCAuthenticator::Role role);

// Counters seen from one sender: a counter above the highest is taken, as is
// one among the kWidth below it not seen yet (datagrams overtaking each other);
// everything else is a replay.
class NtcReplayWindow {
  public:
    static constexpr std::uint64_t kWidth = 64;
    bool accept(std::uint64_t counter);

  private:
    std::uint64_t highest_ = 0;
    std::uint64_t seen_ = 0;  // bit i: highest_ - i was seen
    bool any_ = false;
};

}  // namespace vq
