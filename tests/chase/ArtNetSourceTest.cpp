// The Art-Net source against ArtTimeCode datagrams made here by plain sockets,
// laid out byte by byte from the protocol (never by the program's encoder,
// which only plays the part of the program's own output).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "HandMadeTimeCode.h"
#include "Sandbox.h"
#include "artnet/ArtNetSocket.h"
#include "artnet/ArtTimeCode.h"
#include "chase/ArtNetSource.h"
#include "engine/Chase.h"
#include "pacing/SteadyClock.h"

namespace vq::chase {
namespace {

using artnet::test::handMade;
using vq::test::waitUntil;

// A UDP socket bound to `address`:`port` (0: any port) that sends to port 6454.
class Sender {
  public:
    Sender(const char* address, std::uint16_t port, const std::string& device = {})
        : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
        const int on = 1;
        if (!device.empty()) {
            ::setsockopt(fd_, SOL_SOCKET, SO_BINDTODEVICE, device.c_str(),
                         static_cast<socklen_t>(device.size()));
        }
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        ::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(port);
        ::inet_pton(AF_INET, address, &local.sin_addr);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    }
    ~Sender() { ::close(fd_); }
    bool ok() const { return fd_ >= 0 && bound_; }

    bool send(const std::vector<std::uint8_t>& bytes, const char* to = "127.0.0.1") const {
        sockaddr_in destination{};
        destination.sin_family = AF_INET;
        destination.sin_port = htons(6454);
        ::inet_pton(AF_INET, to, &destination.sin_addr);
        return ::sendto(fd_, bytes.data(), bytes.size(), 0,
                        reinterpret_cast<const sockaddr*>(&destination),
                        sizeof destination) == static_cast<ssize_t>(bytes.size());
    }

  private:
    int fd_;
    bool bound_ = false;
};

// Takes frames until `count` have come (or a few seconds passed).
std::vector<engine::SourceFrame> takeUntil(ArtNetSource& source, std::size_t count) {
    std::vector<engine::SourceFrame> frames;
    waitUntil([&] {
        source.takeFrames(frames);
        return frames.size() >= count;
    });
    return frames;
}

// Not on this host's list of addresses, so a peer as far as the source can tell.
constexpr const char* kPeer = "127.0.0.2";

TEST(ArtNetSourceTest, HearsEachFrameStampedWhenItArrivedAndLocksAfterTheCount) {
    VQ_REQUIRE_SANDBOX();
    ArtNetSource source("lo");
    ASSERT_TRUE(waitUntil([&] { return source.listening(); })) << source.problem();
    EXPECT_EQ(source.problem(), "");
    Sender peer(kPeer, 0);
    ASSERT_TRUE(peer.ok());

    engine::ChaseSettings settings;
    settings.lockFrames = 4;
    engine::Chase chase(settings);
    std::vector<engine::ChaseState> states;
    std::vector<std::int64_t> sentNs;
    std::vector<engine::SourceFrame> frames;
    const auto period = std::chrono::milliseconds(40);
    auto due = std::chrono::steady_clock::now();
    for (int f = 0; f < 6; ++f) {
        std::this_thread::sleep_until(due);
        due += period;
        sentNs.push_back(pacing::steadyNowNs());
        ASSERT_TRUE(peer.send(handMade(10, 0, 0, f, 1)));
        // Each frame is judged as the engine would, as soon as it is heard.
        std::vector<engine::SourceFrame> heard = takeUntil(source, 1);
        ASSERT_EQ(heard.size(), 1u) << "frame " << f;
        chase.frame(heard[0]);
        states.push_back(chase.state());
        frames.push_back(heard[0]);
    }
    const std::int64_t afterNs = pacing::steadyNowNs();
    for (std::size_t f = 0; f < frames.size(); ++f) {
        EXPECT_EQ(frames[f].label, (TimecodeFields{10, 0, 0, static_cast<std::uint8_t>(f)}));
        ASSERT_NE(frames[f].rate, nullptr);
        EXPECT_EQ(*frames[f].rate, *frameRateNamed("25"));
        // The kernel's stamp, moved to the steady clock: after the send
        // (a little slack for the two clocks read one after the other).
        EXPECT_GE(frames[f].beginNs, sentNs[f] - 1'000'000) << f;
        EXPECT_LE(frames[f].beginNs, afterNs) << f;
    }
    // Pacing under load may break a run; the lock needs four in a row at the
    // right distance, so judge it against the distances that were measured.
    int run = 0;
    for (std::size_t f = 0; f < frames.size(); ++f) {
        const double periods =
            f == 0 ? 0.0 : static_cast<double>(frames[f].beginNs - frames[f - 1].beginNs) / 40e6;
        run = f > 0 && periods >= 0.5 && periods <= 1.6 ? run + 1 : 1;
        EXPECT_EQ(states[f] == engine::ChaseState::Locked, run >= 4) << "frame " << f;
    }
    EXPECT_EQ(source.malformedIgnored(), 0u);
    EXPECT_EQ(source.ownIgnored(), 0u);
}

TEST(ArtNetSourceTest, LeavesOutEveryMalformedPacket) {
    VQ_REQUIRE_SANDBOX();
    ArtNetSource source("lo");
    ASSERT_TRUE(waitUntil([&] { return source.listening(); })) << source.problem();
    Sender peer(kPeer, 0);
    ASSERT_TRUE(peer.ok());
    const auto table = artnet::test::malformedTimeCodes();
    for (const auto& [what, bytes] : table) {
        ASSERT_TRUE(peer.send(bytes)) << what;
    }
    // Datagrams are read in order: once this one is in, every one before it was judged.
    ASSERT_TRUE(peer.send(handMade(1, 2, 3, 4, 1)));
    const std::vector<engine::SourceFrame> frames = takeUntil(source, 1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].label, (TimecodeFields{1, 2, 3, 4}));
    EXPECT_EQ(source.malformedIgnored(), table.size());
}

TEST(ArtNetSourceTest, LeavesOutThisProgramsOwnOutput) {
    VQ_REQUIRE_SANDBOX();
    ArtNetSource source("lo");
    ASSERT_TRUE(waitUntil([&] { return source.listening(); })) << source.problem();
    // The program's Art-Net output, sending to this host on loopback.
    artnet::ArtNetSocket output;
    ASSERT_EQ(output.open({"lo", {"127.0.0.1"}}, artnet::ipv4Interfaces()), "");
    const auto own = handMade(5, 0, 0, 0, 1);
    ASSERT_FALSE(output.send(own));
    // And from one of this host's addresses on a port of its own choosing.
    Sender local("127.0.0.1", 0);
    ASSERT_TRUE(local.ok());
    ASSERT_TRUE(local.send(own));
    Sender peer(kPeer, 0);
    ASSERT_TRUE(peer.send(handMade(6, 0, 0, 0, 1)));
    const std::vector<engine::SourceFrame> frames = takeUntil(source, 1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].label, (TimecodeFields{6, 0, 0, 0}));
    EXPECT_EQ(source.ownIgnored(), 2u);
}

TEST(ArtNetSourceTest, SaysWhyItCannotListenUntilTheInterfaceComes) {
    VQ_REQUIRE_SANDBOX();
    ASSERT_EQ(::unshare(CLONE_NEWNET), 0);
    ASSERT_EQ(std::system("ip link set lo up"), 0);
    ArtNetSource source("vqc0");
    ASSERT_TRUE(waitUntil([&] { return !source.problem().empty(); }));
    EXPECT_EQ(source.problem(), "no interface vqc0 with an IPv4 address");
    EXPECT_FALSE(source.listening());
    ASSERT_EQ(std::system("ip link add vqc0 type veth peer name vqc1 && "
                          "ip addr add 10.79.0.1/24 dev vqc0 && ip addr add 10.79.0.2/24 dev vqc1 "
                          "&& ip link set vqc0 up && ip link set vqc1 up && "
                          // The far end's address is this host's too: let it in.
                          "sysctl -qw net.ipv4.conf.vqc0.accept_local=1 "
                          "net.ipv4.conf.all.rp_filter=0 net.ipv4.conf.vqc0.rp_filter=0"),
              0);
    ASSERT_TRUE(waitUntil([&] { return source.listening(); }));
    EXPECT_EQ(source.problem(), "");

    // On loopback, not the chosen interface: left out.
    Sender peer(kPeer, 0);
    ASSERT_TRUE(peer.send(handMade(7, 0, 0, 0, 1)));
    // Another Art-Net program on this host, sending from the protocol's own
    // port by broadcast through the far end: heard once it crossed to vqc0,
    // left out as it is looped back on vqc1.
    Sender neighbour("10.79.0.2", 6454, "vqc1");
    ASSERT_TRUE(neighbour.ok());
    ASSERT_TRUE(neighbour.send(handMade(8, 0, 0, 0, 1), "10.79.0.255"));
    const std::vector<engine::SourceFrame> frames = takeUntil(source, 1);
    ASSERT_GE(frames.size(), 1u);
    EXPECT_EQ(frames[0].label, (TimecodeFields{8, 0, 0, 0}));
    EXPECT_EQ(source.malformedIgnored(), 2u);
    EXPECT_EQ(source.ownIgnored(), 0u);
}

}  // namespace
}  // namespace vq::chase
