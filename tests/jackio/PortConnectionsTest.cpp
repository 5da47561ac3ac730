#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "jackio/PortConnections.h"

namespace vq::jackio {
namespace {

using List = std::vector<std::string>;

// A server going down may first report the connections it drops: those are
// put back at its shutdown, while a connection made meanwhile and one dropped
// well before stay as they are.
TEST(PortConnections, DropsJustBeforeAShutdownArePutBackOthersStay) {
    PortConnections memory;
    memory.remember("ltc_out", {"system:playback_1", "system:playback_2"});
    memory.remember("ltc_out", {"system:playback_2"});  // the user's own disconnect
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const auto shutdownNews = PortConnections::Clock::now();
    memory.remember("ltc_out", {});                 // the server dropping it
    memory.remember("ltc_out", {"recorder:in_1"});  // a connection made meanwhile
    memory.remember("mtc_out", {"dump:input"});
    EXPECT_EQ(memory.recall("ltc_out"), List{"recorder:in_1"});

    memory.forgetDropsSince(shutdownNews);
    EXPECT_EQ(memory.recall("ltc_out"), (List{"recorder:in_1", "system:playback_2"}));
    EXPECT_EQ(memory.recall("mtc_out"), List{"dump:input"});
    EXPECT_EQ(memory.recall("never_seen"), List{});
}

}  // namespace
}  // namespace vq::jackio
