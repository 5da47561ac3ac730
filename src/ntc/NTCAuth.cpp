/*
 * Loads a pre-shared key from a file and uses it to sign and check NTC packets. loadNtcKeyFile()
 * checks and reads the file and leaves the size rule and the key id to makeNtcKey(). sign() and
 * verify() both get their tag from tagOf(), so they agree on which bytes are covered. verify()
 * keeps no memory of past packets; NtcReplayWindow does that separately, and a counter belongs in
 * it only once its packet was found Valid, since an unchecked high one would shut out later
 * genuine ones.
 */
#include "ntc/NTCAuth.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace vq {

namespace {

constexpr char kKeyIdLabel[] = "velloquarnite ntc key id";

std::runtime_error keyError(const std::string& path, const std::string& what) {
    return std::runtime_error("NTC key file " + path + ": " + what);
}

// Closes the descriptor whatever happens.
struct FileDescriptor {
    int fd;
    ~FileDescriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

}  // namespace

NTCKey makeNtcKey(std::vector<unsigned char> bytes) {
    if (bytes.size() < NTCKey::kMinBytes || bytes.size() > NTCKey::kMaxBytes) {
        throw std::runtime_error("holds " + std::to_string(bytes.size()) +
                                 " bytes; a key has at least " + std::to_string(NTCKey::kMinBytes) +
                                 " and at most " + std::to_string(NTCKey::kMaxBytes) +
                                 " (make one with: head -c 32 /dev/urandom > FILE)");
    }
    NTCKey key;
    key.bytes = std::move(bytes);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The id is the start of an HMAC over a fixed label, so the same key bytes give the same id on
    // both sides. The -1 leaves out the label's terminating zero.
    HMAC(EVP_sha256(), key.bytes.data(), static_cast<int>(key.bytes.size()),
         reinterpret_cast<const unsigned char*>(kKeyIdLabel), sizeof kKeyIdLabel - 1, digest,
         &length);
    // Built byte by byte, lowest first, so the number does not depend on the machine's byte order:
    // 01 02 03 04 gives 0x04030201.
    key.id = static_cast<std::uint32_t>(digest[0]) | static_cast<std::uint32_t>(digest[1]) << 8 |
             static_cast<std::uint32_t>(digest[2]) << 16 |
             static_cast<std::uint32_t>(digest[3]) << 24;
    OPENSSL_cleanse(digest, sizeof digest);
    return key;
}

NTCKey loadNtcKeyFile(const std::string& path) {
    // The mode is read from the open descriptor, so that it is the mode of the
    // file whose bytes are read.
    FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
    if (file.fd < 0) {
        throw keyError(path, std::string("cannot open it: ") + std::strerror(errno));
    }
    struct stat status {};
    if (::fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        throw keyError(path, "not a regular file");
    }
    // A permission bit for group or others is enough to refuse the file: 0640 & 077 is 040, while
    // 0600 & 077 is 0.
    if ((status.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
        throw keyError(path, std::string("others may read or write it (mode ") + mode +
                                 "); a key must be private to its owner: chmod 600 " + path);
    }
    // One byte more than a key may have, so that a file that is too long fills the buffer and
    // fails the size check instead of being cut to a valid key.
    std::vector<unsigned char> bytes(NTCKey::kMaxBytes + 1);
    std::size_t used = 0;
    for (;;) {
        const ssize_t n = ::read(file.fd, bytes.data() + used, bytes.size() - used);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throw keyError(path, std::string("cannot read it: ") + std::strerror(errno));
        }
        if (n == 0 || used + static_cast<std::size_t>(n) == bytes.size()) {
            used += static_cast<std::size_t>(n);
            break;
        }
        used += static_cast<std::size_t>(n);
    }
    bytes.resize(used);
    try {
        return makeNtcKey(std::move(bytes));
    } catch (const std::runtime_error& e) {
        throw keyError(path, e.what());
    }
}

const char* ntcAuthVerdictText(NtcAuthVerdict verdict) {
    switch (verdict) {
        case NtcAuthVerdict::Valid:
            return "valid";
        case NtcAuthVerdict::Unsigned:
            return "unsigned";
        case NtcAuthVerdict::WrongKey:
            return "signed with another key";
        case NtcAuthVerdict::BadTag:
            return "tag does not match";
        case NtcAuthVerdict::Replayed:
            return "replayed";
        case NtcAuthVerdict::WrongEcho:
            return "answers another probe";
        case NtcAuthVerdict::WrongSide:
            return "signed by a peer of the receiver's own side";
    }
    return "unknown";
}

NTCAuthenticator::NTCAuthenticator(NTCKey key, Role role)
    : key_(std::move(key)),
      role_(role),
      counter_(static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count())) {}

void NTCAuthenticator::tagOf(const ntc_packet_t& packet, unsigned char (&tag)[16]) const {
    // The tag field has to be zero on both sides: the signer has no tag yet and the verifier holds
    // the received one. Working on a copy leaves the caller's packet as it was.
    ntc_packet_t zeroed = packet;
    std::memset(zeroed.data.tag, 0, sizeof zeroed.data.tag);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key_.bytes.data(), static_cast<int>(key_.bytes.size()),
         reinterpret_cast<const unsigned char*>(&zeroed), sizeof zeroed, digest, &length);
    std::memcpy(tag, digest, sizeof tag);
}

std::uint64_t NTCAuthenticator::sign(ntc_packet_t& packet, const std::uint64_t* echoed) {
    const std::uint64_t counter = ++counter_;
    packet.data.auth_algorithm = NTC_AUTH_HMAC_SHA256_128;
    packet.data.key_id = key_.id;
    packet.data.counter = counter;
    const auto fromMaster =
        static_cast<std::uint8_t>(role_ == Role::Master ? NTC_FLAG_FROM_MASTER : 0);
    // The old side bit is cleared first, so a packet that is used again carries this signer's role
    // only.
    packet.data.flags =
        static_cast<std::uint8_t>((packet.data.flags & ~NTC_FLAG_FROM_MASTER) | fromMaster);
    if (echoed != nullptr) {
        packet.data.flags = static_cast<std::uint8_t>(packet.data.flags | NTC_FLAG_ECHO);
        packet.data.echoed_counter = *echoed;
    } else {
        // The field is the master's path-delay probe then, or zero.
        packet.data.flags = static_cast<std::uint8_t>(packet.data.flags & ~NTC_FLAG_ECHO);
    }
    unsigned char tag[16];
    tagOf(packet, tag);
    std::memcpy(packet.data.tag, tag, sizeof tag);
    return counter;
}

NtcAuthVerdict NTCAuthenticator::verify(const ntc_packet_t& packet) const {
    // The cheap comparisons come before the HMAC, and the first mismatch decides.
    if (packet.data.auth_algorithm != NTC_AUTH_HMAC_SHA256_128) {
        return NtcAuthVerdict::Unsigned;
    }
    if (packet.data.key_id != key_.id) {
        return NtcAuthVerdict::WrongKey;
    }
    unsigned char tag[16];
    tagOf(packet, tag);
    if (CRYPTO_memcmp(tag, packet.data.tag, sizeof tag) != 0) {
        return NtcAuthVerdict::BadTag;
    }
    // Read after the tag check, which covers the flags. A slave wants the bit set and a master
    // wants it clear.
    const bool fromMaster = (packet.data.flags & NTC_FLAG_FROM_MASTER) != 0;
    return fromMaster == (role_ == Role::Slave) ? NtcAuthVerdict::Valid : NtcAuthVerdict::WrongSide;
}

std::unique_ptr<NTCAuthenticator> authenticatorFor(std::optional<NTCKey> key,
                                                   NTCAuthenticator::Role role) {
    return key ? std::make_unique<NTCAuthenticator>(std::move(*key), role) : nullptr;
}

// Bit 0 of seen_ stands for highest_. After 100, counter 103 shifts by 3 and leaves binary 1001;
// 101 is then 2 behind and sets bit 2, and a second 101 is refused. With 103 highest, 40 can still
// be taken and 39 is too old.
bool NtcReplayWindow::accept(std::uint64_t counter) {
    if (!any_ || counter > highest_) {
        const std::uint64_t shift = any_ ? counter - highest_ : kWidth;
        // Shifting a 64-bit value by 64 or more is undefined, so a jump that far clears the window
        // instead.
        seen_ = shift >= kWidth ? 0 : seen_ << shift;
        seen_ |= 1;
        highest_ = counter;
        any_ = true;
        return true;
    }
    const std::uint64_t behind = highest_ - counter;
    if (behind >= kWidth || (seen_ >> behind & 1) != 0) {
        return false;
    }
    seen_ |= std::uint64_t{1} << behind;
    return true;
}

}  // namespace vq
