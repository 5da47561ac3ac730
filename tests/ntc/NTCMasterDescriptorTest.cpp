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

TEST(NTCMaster, ASlaveWhoseRecordCannotBeMadeDoesNotSilenceTheMaster) {
    VQ_REQUIRE_SANDBOX();
    NTCTestPeer first("127.0.0.2");
    NTCTestPeer second("127.0.0.3");
    NTCMaster master("Velloquarnite", "224.0.0.123");
    testing::internal::CaptureStderr();
    Arrival arrival;
    {
        DescriptorsExhausted exhausted;
        first.ask();
        EXPECT_FALSE(first.receive(arrival, 500ms));
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Exception: "), std::string::npos) << err;
    EXPECT_TRUE(master.slaveAddresses().empty());
    second.ask();
    ASSERT_TRUE(second.receive(arrival)) << "the master stopped listening";
    EXPECT_EQ(arrival.packet.data.seq, 1u);
    first.ask();
    ASSERT_TRUE(first.receive(arrival));
    EXPECT_EQ(arrival.packet.data.seq, 1u);
}

}  // namespace
}  // namespace vq
