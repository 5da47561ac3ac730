#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

// Tests that need the network, the service daemon or the JACK server run inside
// the test sandbox (scripts/test), which sets VQ_SANDBOX; anywhere else they skip.
// Inside the sandbox nothing may skip, so a missing component fails there.
#define VQ_REQUIRE_SANDBOX()                                                                \
    do {                                                                                    \
        if (std::getenv("VQ_SANDBOX") == nullptr) {                                         \
            GTEST_SKIP() << "needs the test sandbox (network, avahi-daemon, JACK server): " \
                            "run it through scripts/test --";                               \
        }                                                                                   \
    } while (false)

namespace vq::test {

// Polls until `condition` holds or `seconds` have passed; returns its last value.
template <typename Condition>
bool waitUntil(Condition condition, double seconds = 10.0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

}  // namespace vq::test
