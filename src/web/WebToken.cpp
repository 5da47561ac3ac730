/*
 * Makes control tokens from the kernel's random bytes and compares an offered token with the kept
 * one without stopping at the first difference.
 */
#include "web/WebToken.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace vq::web {

std::string makeToken() {
    std::array<std::uint8_t, 16> bytes{};
    std::size_t filled = 0;
    // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on from what is filled; any other error throws before a token is built.
    while (filled < bytes.size()) {
        const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::runtime_error("no random bytes for a control token");
        }
        filled += static_cast<std::size_t>(got);
    }
    constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    for (const std::uint8_t byte : bytes) {
        token += kHex[byte >> 4];
        token += kHex[byte & 0x0f];
    }
    return token;
}

bool tokenMatches(std::string_view kept, std::string_view offered) {
    if (kept.empty() || kept.size() != offered.size()) {
        return false;
    }
    // Every byte is compared whatever the earlier ones gave.
    volatile std::uint8_t difference = 0;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        // Equal bytes XOR to 0, and OR keeps any bit once set: '3' against '1' leaves 0x02, which
        // later matches cannot clear.
        difference = difference | static_cast<std::uint8_t>(kept[i] ^ offered[i]);
    }
    return difference == 0;
}

}  // namespace vq::web
