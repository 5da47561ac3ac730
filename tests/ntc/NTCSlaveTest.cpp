#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "NTCSlaveRecorder.h"
#include "NTCUdpPeer.h"
#include "Sandbox.h"
#include "ntc/NTCMaster.h"
#include "ntc/NTCSlave.h"

namespace vq {
namespace {

using namespace std::chrono_literals;
using test::makePacket;
using test::NTCSlaveRecorder;
using test::NTCUdpPeer;

constexpr const char* kName = "Velloquarnite";
constexpr const char* kGroup = "224.0.0.123";

double steadySeconds() {
    return static_cast<double>(NTCDeviceAbstract::monotonicNanos()) / 1e9;
}

// An ask: kind 't', seq 0, clock zero, the slave's name.
void expectAsk(const ntc_packet_t& packet) {
    EXPECT_EQ(packet.data.kind, NTC_KIND_PROBE);
    EXPECT_EQ(packet.data.seq, 0u);
    EXPECT_EQ(ntc_pkt_clock_seconds(packet), 0.0);
    EXPECT_EQ(std::string(packet.source_name, packet.source_len), kName);
    EXPECT_EQ(std::string(packet.addr, packet.addr_len), kGroup);
}

TEST(NTCSlaveAsks, GoToTheGroupOrTheGivenMasterAndASecondStartIsRefused) {
    VQ_REQUIRE_SANDBOX();
    struct Case {
        std::string masterAddress;
        std::string peerBind;
        std::string peerGroup;
    };
    for (const Case& c : {Case{"", "0.0.0.0", kGroup}, Case{"127.0.0.1", "127.0.0.1", ""}}) {
        SCOPED_TRACE("master address \"" + c.masterAddress + "\"");
        NTCUdpPeer master(c.peerBind, NTCSlave::kMasterPort, c.peerGroup);
        NTCSlave slave(kName, kGroup, c.masterAddress);
        NTCSlaveRecorder recorder;
        ASSERT_TRUE(slave.start(recorder.callback()));
        EXPECT_TRUE(slave.isConnected());
        ntc_packet_t ask;
        ASSERT_TRUE(master.receive(ask, 2s));
        expectAsk(ask);

        // Refused: no second ask thread, so the asks keep their pace.
        EXPECT_FALSE(slave.start(recorder.callback()));
        double last = steadySeconds();
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(master.receive(ask, 2s));
            const double now = steadySeconds();
            EXPECT_GT(now - last, 0.3);
            last = now;
        }
    }
}

TEST(NTCSlaveAsks, AskOftenUntilSynchronisedThenEveryTenSecondsAndStopEndsThem) {
    VQ_REQUIRE_SANDBOX();
    NTCUdpPeer master("127.0.0.1", NTCSlave::kMasterPort);
    NTCSlaveRecorder recorder;
    NTCSlave slave(kName, kGroup, "127.0.0.1");
    ASSERT_TRUE(slave.start(recorder.callback()));
    ntc_packet_t ask;
    ASSERT_TRUE(master.receive(ask, 2s));
    double last = steadySeconds();
    ASSERT_TRUE(master.receive(ask, 2s));
    expectAsk(ask);
    EXPECT_NEAR(steadySeconds() - last, NTCSlave::kSearchIntervalSeconds, 0.1);

    // Synchronised by a burst, it asks ten seconds after its last ask, and
    // every ten seconds from then on.
    for (std::uint32_t seq = 1; seq <= 60; ++seq) {
        master.send(makePacket(NTC_KIND_PROBE, 100.0 + seq / 60.0, kName, -1, seq));
    }
    ASSERT_TRUE(test::waitUntil([&] { return slave.isSynchronised(); }));
    double askedAt = 0;
    double previous = 0;
    while (master.receive(ask, 12s)) {
        if (ask.data.seq != 0) {
            continue;  // an answer
        }
        previous = askedAt;
        askedAt = steadySeconds();
        if (previous != 0) {
            break;
        }
    }
    EXPECT_GT(askedAt - previous, 9.5);
    EXPECT_LT(askedAt - previous, 11.0);

    const auto before = std::chrono::steady_clock::now();
    slave.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms);
    // A stopped slave may start again; it asks at once.
    ASSERT_TRUE(slave.start(recorder.callback()));
    EXPECT_TRUE(master.receive(ask, 2s));
}

// A slave that asks 127.0.0.1 and a fake master there that drives it by hand.
class NTCSlaveWithFakeMaster : public ::testing::Test {
  protected:
    void SetUp() override {
        VQ_REQUIRE_SANDBOX();
        master_ = std::make_unique<NTCUdpPeer>("127.0.0.1", NTCSlave::kMasterPort);
        slave_ = std::make_unique<NTCSlave>(kName, kGroup, "127.0.0.1");
        ASSERT_TRUE(slave_->start(recorder_.callback()));
        ntc_packet_t ask;
        ASSERT_TRUE(master_->receive(ask, 2s));
    }

    // Sends `packet`, then a stop packet as a sentinel, and returns what the
    // slave applied up to and including the sentinel.
    std::vector<test::Applied> appliedAfter(const void* data, std::size_t size,
                                            NTCUdpPeer* from = nullptr) {
        (from != nullptr ? *from : *master_).sendRaw(data, size, "127.0.0.1", 1312);
        sentinels_ += 1;
        master_->send(makePacket(NTC_KIND_STOP, 0.001 * static_cast<double>(sentinels_), kName));
        // Everything applied is taken each time, so one stop is the sentinel.
        EXPECT_TRUE(recorder_.waitForKind(NTC_KIND_STOP, 1));
        return recorder_.take();
    }

    // The next answer to a probe (asks, with seq 0, are passed over).
    bool nextAnswer(ntc_packet_t& answer) {
        while (master_->receive(answer, 2s)) {
            if (answer.data.seq != 0) {
                return true;
            }
        }
        return false;
    }

    std::unique_ptr<NTCUdpPeer> master_;
    std::unique_ptr<NTCSlave> slave_;
    NTCSlaveRecorder recorder_;
    std::size_t sentinels_ = 0;
};

TEST_F(NTCSlaveWithFakeMaster, AnswersEveryProbeAndSynchronisesAfterSixty) {
    constexpr double kMasterStart = 5000.0;
    double leastDelayed = -1e9;  // master clock − sending time, largest
    const double start = steadySeconds();
    for (std::uint32_t seq = 1; seq <= 60; ++seq) {
        const double sentAt = steadySeconds();
        const double clock = kMasterStart + (sentAt - start);
        leastDelayed = std::max(leastDelayed, clock - sentAt);
        master_->send(makePacket(NTC_KIND_PROBE, clock, kName, -1, seq));
        ntc_packet_t answer;
        ASSERT_TRUE(nextAnswer(answer)) << "probe " << seq;
        EXPECT_EQ(answer.data.kind, NTC_KIND_PROBE);
        EXPECT_EQ(answer.data.seq, seq);
        EXPECT_NEAR(ntc_pkt_clock_seconds(answer), clock, 0.0011);
        EXPECT_EQ(std::string(answer.source_name, answer.source_len), kName);
        if (seq < 60) {
            EXPECT_FALSE(slave_->isSynchronised()) << "after probe " << seq;
        }
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(recorder_.waitForKind(NTC_KIND_PROBE));
    EXPECT_TRUE(slave_->isSynchronised());
    EXPECT_EQ(slave_->masterHost(), "127.0.0.1");
    // The clock follows the probes that lagged least (packets hold
    // milliseconds, cut, which lowers each by up to one).
    const double expected = leastDelayed + steadySeconds();
    EXPECT_NEAR(slave_->getClock(), expected - 0.001, 0.0025);
    EXPECT_EQ(recorder_.count(NTC_KIND_PROBE), 1u) << "one callback per synchronisation";
}

TEST_F(NTCSlaveWithFakeMaster, PlayWithin16MillisecondsOfTheLastKeepsTheAnchor) {
    // Play started five seconds ago on the slave's (unsynchronised) clock.
    const double playAt = std::floor(slave_->getClock() * 1000) / 1000 - 5.0;
    const auto f = makePacket(NTC_KIND_PLAY, playAt, kName);
    appliedAfter(&f, sizeof f);
    ASSERT_TRUE(slave_->isPlaying());
    EXPECT_NEAR(slave_->getTime(), 5.0, 0.2);

    const auto near = makePacket(NTC_KIND_PLAY, playAt + 0.010, kName);
    const auto applied = appliedAfter(&near, sizeof near);
    ASSERT_EQ(applied.size(), 2u) << "the repeated play still reaches the callback";
    EXPECT_EQ(applied[0].kind, NTC_KIND_PLAY);
    EXPECT_NEAR(slave_->getTime(), 5.0, 0.2);

    // 20 ms away: the timecode reached so far is anchored at the new time,
    // which lies five seconds back, so the timecode jumps by about five.
    const auto far = makePacket(NTC_KIND_PLAY, playAt + 0.020, kName);
    appliedAfter(&far, sizeof far);
    EXPECT_NEAR(slave_->getTime(), 10.0, 0.3);
}

TEST_F(NTCSlaveWithFakeMaster, DropsWrongSizeInvalidAndForeignPacketsAndIgnoresUnknownKinds) {
    auto badId = makePacket(NTC_KIND_PAUSE, 1.0, kName);
    badId.acn_pid[3] = 'X';
    const auto shorter = makePacket(NTC_KIND_PAUSE, 1.0, "Velloquarnit");
    const auto other = makePacket(NTC_KIND_PAUSE, 1.0, "Other");
    const auto unknown = makePacket('x', 1.0, kName);
    const unsigned char hundred[100] = {};
    struct Case {
        const char* what;
        const void* data;
        std::size_t size;
        const char* message;
    };
    const Case cases[] = {
        {"100 bytes", hundred, sizeof hundred, "decodeData : tried to decode non ntc_packet_t"},
        {"wrong identifier", &badId, sizeof badId,
         "ntc_pkt_validate: Invalid ACN Packet Identifier"},
        {"shorter source name", &shorter, sizeof shorter,
         "NTCSocketListener: skip packet from wrong source"},
        {"other source name", &other, sizeof other,
         "NTCSocketListener: skip packet from wrong source"},
        {"kind x", &unknown, sizeof unknown, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStderr();
        const auto applied = appliedAfter(c.data, c.size);
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_EQ(applied.size(), 1u);
        EXPECT_EQ(applied[0].kind, NTC_KIND_STOP);
        if (*c.message != '\0') {
            EXPECT_NE(err.find(c.message), std::string::npos) << err;
        }
        EXPECT_FALSE(slave_->isPaused());
    }

    // A source whose name begins with the slave's is followed.
    const auto longer = makePacket(NTC_KIND_PAUSE, 1.0, "VelloquarniteX");
    const auto applied = appliedAfter(&longer, sizeof longer);
    ASSERT_EQ(applied.size(), 2u);
    EXPECT_EQ(applied[0].kind, NTC_KIND_PAUSE);
}

TEST_F(NTCSlaveWithFakeMaster, FollowsOnlyTheHostWhoseProbeItAnswered) {
    NTCUdpPeer otherHost("127.0.0.2", 0);
    // Before any probe every host is heard.
    const auto early = makePacket(NTC_KIND_PAUSE, 1.0, kName);
    ASSERT_EQ(appliedAfter(&early, sizeof early, &otherHost).size(), 2u);

    master_->send(makePacket(NTC_KIND_PROBE, 10.0, kName, -1, 1));
    ntc_packet_t answer;
    ASSERT_TRUE(nextAnswer(answer));
    EXPECT_EQ(answer.data.seq, 1u);

    testing::internal::CaptureStderr();
    const auto late = makePacket(NTC_KIND_PAUSE, 2.0, kName);
    const auto applied = appliedAfter(&late, sizeof late, &otherHost);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "dropped without a message";
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0].kind, NTC_KIND_STOP);
    EXPECT_EQ(slave_->masterHost(), "127.0.0.1");
}

TEST(NTCSlaveSearch, FindsAMasterThatAppearsLaterWithinASecondAndAHalf) {
    VQ_REQUIRE_SANDBOX();
    NTCSlaveRecorder recorder;  // outlives the slave, whose thread feeds it
    NTCSlave slave(kName, kGroup, "");
    ASSERT_TRUE(slave.start(recorder.callback()));
    std::this_thread::sleep_for(700ms);  // asked twice already, nobody answered
    const double appeared = steadySeconds();
    NTCMaster master(kName, kGroup);
    ASSERT_TRUE(test::waitUntil([&] { return slave.isSynchronised(); }, 3.0));
    EXPECT_LT(steadySeconds() - appeared, 1.5);
    EXPECT_NEAR(slave.getClock(), master.getClock(), 0.002);
}

// A real master and a slave in one process, over the group on loopback.
class NTCSlaveWithMaster : public ::testing::Test {
  protected:
    void SetUp() override {
        VQ_REQUIRE_SANDBOX();
        master_ = std::make_unique<NTCMaster>(kName, kGroup);
        slave_ = std::make_unique<NTCSlave>(kName, kGroup, "");
        ASSERT_TRUE(slave_->start(recorder_.callback()));
        // The burst, then the state and a sync packet once all answers are in.
        ASSERT_TRUE(recorder_.waitForKind(NTC_KIND_PROBE, 1, 5s));
        ASSERT_TRUE(recorder_.waitForKind(NTC_KIND_SYNC, 1, 2s));
    }
    void TearDown() override {
        slave_.reset();
        master_.reset();
    }

    // Runs a master operation and waits until the slave has applied what it
    // sends: the event packet (if any), then the sync packet.
    void command(const std::function<void()>& operation, char kind) {
        recorder_.take();
        operation();
        if (kind != NTC_KIND_SYNC) {
            ASSERT_TRUE(recorder_.waitForKind(kind, 1, 2s));
        }
        ASSERT_TRUE(recorder_.waitForKind(NTC_KIND_SYNC, 1, 2s));
    }

    // Master and slave timecode read back to back (the slave's first, so the
    // master's is the later one while playing).
    double timeError() {
        const double slaveTime = slave_->getTime();
        const double masterTime = master_->getTime();
        return slaveTime - masterTime;
    }

    std::unique_ptr<NTCMaster> master_;
    std::unique_ptr<NTCSlave> slave_;
    NTCSlaveRecorder recorder_;
};

TEST_F(NTCSlaveWithMaster, ClockAgreesAfterTheFirstBurstAndTimecodeFollowsTheTransport) {
    EXPECT_NEAR(slave_->getClock(), master_->getClock(), 0.002);
    EXPECT_EQ(slave_->masterHost(), "127.0.0.1");
    EXPECT_GE(master_->slaveLatency("127.0.0.1"), 0.0);

    command([&] { master_->play(); }, NTC_KIND_PLAY);
    ASSERT_TRUE(test::waitUntil([&] { return slave_->isPlaying(); }, 2.0));
    std::this_thread::sleep_for(100ms);
    EXPECT_NEAR(timeError(), 0.0, 0.003);
    EXPECT_GT(slave_->getTime(), 0.09);

    command([&] { master_->pause(); }, NTC_KIND_PAUSE);
    ASSERT_TRUE(test::waitUntil([&] { return slave_->isPaused() && master_->isPaused(); }, 2.0));
    const double paused = slave_->getTime();
    EXPECT_NEAR(timeError(), 0.0, 0.003);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(slave_->getTime(), paused) << "a paused slave stands still";

    command([&] { master_->setTime(3600.0); }, NTC_KIND_SYNC);
    EXPECT_NEAR(slave_->getTime(), 3600.0, 0.003);

    command([&] { master_->play(); }, NTC_KIND_PLAY);
    ASSERT_TRUE(test::waitUntil([&] { return slave_->isPlaying() && master_->isPlaying(); }, 2.0));
    std::this_thread::sleep_for(100ms);
    EXPECT_NEAR(timeError(), 0.0, 0.003);
    EXPECT_GT(slave_->getTime(), 3600.09);

    master_->stop();
    ASSERT_TRUE(test::waitUntil([&] { return slave_->isStopped() && master_->isStopped(); }, 2.0));
    EXPECT_NEAR(slave_->getTime(), 0.0, 0.05);
    EXPECT_NEAR(master_->getTime(), 0.0, 0.05);
}

}  // namespace
}  // namespace vq
