#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "NTCTestPeer.h"
#include "ntc/NTCMaster.h"

namespace vq {
namespace {

using namespace std::chrono_literals;
using test::Arrival;
using test::NTCTestPeer;

// Holds every free descriptor below a lowered limit, so that opening a socket
// fails with EMFILE until it is destroyed.
class DescriptorsExhausted {
  public:
    DescriptorsExhausted() {
        getrlimit(RLIMIT_NOFILE, &saved_);
        int highest = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            highest = std::max(highest, std::stoi(entry.path().filename().string()));
        }
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(highest + 1);
        setrlimit(RLIMIT_NOFILE, &lowered);
        for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) {
            held_.push_back(fd);
        }
    }
    ~DescriptorsExhausted() {
        for (int fd : held_) {
            ::close(fd);
        }
        setrlimit(RLIMIT_NOFILE, &saved_);
    }

  private:
    rlimit saved_{};
    std::vector<int> held_;
};

// Slaves cost the master no descriptor: with none left to open, asks are still
// answered by bursts (earlier, each slave took a socket and a thread).
TEST(NTCMaster, SlavesNeedNoDescriptors) {
    VQ_REQUIRE_SANDBOX();
    NTCTestPeer first("127.0.0.2");
    NTCTestPeer second("127.0.0.3");
    NTCMaster master("Velloquarnite", "224.0.0.123");
    Arrival arrival;
    DescriptorsExhausted exhausted;
    first.ask();
    second.ask();
    // A probe (seq above the ask's 0), its record's seq started from the
    // system's random source, which needs no descriptor either.
    for (NTCTestPeer* peer : {&first, &second}) {
        ASSERT_TRUE(peer->receive(arrival)) << "an ask needed a descriptor";
        EXPECT_EQ(arrival.packet.data.kind, NTC_KIND_PROBE);
        EXPECT_NE(arrival.packet.data.seq, 0u);
    }
    EXPECT_EQ(master.slaveAddresses(), (std::vector<std::string>{"127.0.0.2", "127.0.0.3"}));
}

}  // namespace
}  // namespace vq
