#pragma once

#include <string>
#include <string_view>

namespace vq::web {

// A control token: 128 bits from the system's random source, as 32 lowercase
// hex digits. Throws std::runtime_error when the system has no randomness to
// give (never a weak token).
std::string makeToken();

// Whether the token offered matches the one kept, in a time that depends on
// their lengths only, so that timing the answers cannot guess it digit by
// digit. An empty kept token matches nothing.
bool tokenMatches(std::string_view kept, std::string_view offered);

}  // namespace vq::web
