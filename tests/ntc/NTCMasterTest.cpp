/*
 * Tests NTCMaster against peers on loopback that play the slave's part. A peer asks, echoes the
 * paced probes that come back, and then reads the state packet and the sync that close the burst;
 * from the echoes the master takes that slave's latency, which sets the lead of a later play. The
 * helper measure() runs this exchange for tests that need a slave already known, and it reads both
 * closing packets so that none is left to be mistaken for a later one. Around that exchange the
 * tests check transport state, seq numbering, rejected input, the host lock and teardown.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "NTCTestPeer.h"
#include "ntc/NTCMaster.h"

namespace vq {
namespace {

using namespace std::chrono_literals;
using test::Arrival;
using test::NTCTestPeer;

constexpr const char* kName = "Velloquarnite";
constexpr const char* kGroup = "224.0.0.123";

// Takes exactly length characters, so the result depends on the packet's own length field and not
// on a terminator.
std::string text(const char* field, std::size_t length) {
    return std::string(field, length);
}

// Runs a whole first measurement for `peer`: ask, echo 60 probes after `delay`,
// then the state packet and the sync. Checks the burst on the way.
void measure(NTCTestPeer& peer, std::chrono::milliseconds delay, char expectedState) {
    peer.ask();
    std::deque<Arrival> others;
    const auto probes = peer.answerProbes(60, delay, &others);
    // A failed ASSERT returns from this helper alone; the calling test carries on with the
    // measurement incomplete.
    ASSERT_EQ(probes.size(), 60u);
    // A record's seq starts where no one can guess, and counts every packet.
    const std::uint32_t firstSeq = probes[0].packet.data.seq;
    for (std::size_t i = 0; i < probes.size(); ++i) {
        EXPECT_EQ(probes[i].packet.data.seq, firstSeq + i);
    }
    Arrival state;
    Arrival sync;
    // The closing packets may have been collected in others during the echoing, or may still be
    // waiting at the peer. Taking them from the front first and then receiving keeps the order of
    // arrival, also when just the state packet was collected.
    if (others.empty()) {
        ASSERT_TRUE(peer.receive(state));
    } else {
        state = others.front();
        others.pop_front();
    }
    if (others.empty()) {
        ASSERT_TRUE(peer.receive(sync));
    } else {
        sync = others.front();
    }
    EXPECT_EQ(state.packet.data.kind, expectedState);
    // With a firstSeq of 1000 the probes take 1000 to 1059, the state packet 1060 and the sync
    // 1061.
    EXPECT_EQ(state.packet.data.seq, firstSeq + 60);
    EXPECT_EQ(sync.packet.data.kind, NTC_KIND_SYNC);
    EXPECT_EQ(sync.packet.data.seq, firstSeq + 61);
}

TEST(NTCMaster, WithoutSlavesSendsNothingAndLeadsByZero) {
    VQ_REQUIRE_SANDBOX();
    NTCTestPeer peer("127.0.0.2");
    NTCMaster master(kName, kGroup);
    EXPECT_TRUE(master.isStopped());
    EXPECT_NEAR(master.getTime(), 0.0, 1e-3);
    // The clock read before and after play() brackets the moment it took; with no slaves the lead
    // is zero, so the play time must lie between the two readings. The 1e-9 allows for rounding.
    const double before = master.getClock();
    master.play();
    EXPECT_GE(master.getPlayAt(), before);
    EXPECT_LT(master.getPlayAt(), master.getClock() + 1e-9);
    EXPECT_TRUE(master.isPlaying());
    master.pause();
    // With no one to tell, the pause lands on the clock's next whole millisecond.
    EXPECT_LE(master.getPauseAt(), master.getClock() + 1e-3);
    std::this_thread::sleep_for(2ms);
    EXPECT_TRUE(master.isPaused());
    master.setTime(5.0);
    master.stop();
    EXPECT_TRUE(master.isStopped());
    Arrival arrival;
    // The peer has sent no ask, so the play, pause, seek and stop above must all leave it in
    // silence.
    EXPECT_FALSE(peer.receive(arrival, 300ms)) << "got kind " << arrival.packet.data.kind;
    EXPECT_TRUE(master.slaveAddresses().empty());
}

TEST(NTCMaster, FirstAskGetsAPacedBurstThenStateAndSync) {
    VQ_REQUIRE_SANDBOX();
    NTCTestPeer peer("127.0.0.2");
    NTCMaster master(kName, kGroup);
    peer.ask();
    std::deque<Arrival> others;
    const auto probes = peer.answerProbes(60, 0ms, &others);
    ASSERT_EQ(probes.size(), 60u);
    const std::uint32_t firstSeq = probes[0].packet.data.seq;
    EXPECT_NE(firstSeq, 0u);
    for (std::size_t i = 0; i < probes.size(); ++i) {
        const ntc_packet_t& p = probes[i].packet;
        EXPECT_EQ(p.data.seq, firstSeq + i);
        EXPECT_EQ(text(p.source_name, p.source_len), kName);
        EXPECT_EQ(text(p.addr, p.addr_len), kGroup);
        EXPECT_EQ(ntc_pkt_validate(&p), NTC_PKT_SUCCESS);
        if (i > 0) {
            // The arrival times are in nanoseconds. The limits on a single gap are wide because
            // scheduling can bunch or delay a probe; the span below judges the average pace more
            // tightly.
            const double gapMs = (probes[i].at - probes[i - 1].at) / 1e6;
            EXPECT_GT(gapMs, 5.0) << i;
            EXPECT_LT(gapMs, 150.0) << i;
            EXPECT_GE(ntc_pkt_clock_seconds(p), ntc_pkt_clock_seconds(probes[i - 1].packet));
        }
    }
    // Sixty probes have 59 gaps, about 983 ms at 16.667 ms each, so the accepted span runs from
    // about 787 ms to 1967 ms.
    const double spanMs = (probes.back().at - probes.front().at) / 1e6;
    EXPECT_GT(spanMs, 59 * 16.667 * 0.8);
    EXPECT_LT(spanMs, 59 * 16.667 * 2.0);

    Arrival state;
    Arrival sync;
    ASSERT_TRUE(peer.receive(state));
    ASSERT_TRUE(peer.receive(sync));
    EXPECT_EQ(state.packet.data.kind, NTC_KIND_STOP);
    EXPECT_EQ(state.packet.data.seq, firstSeq + 60);
    EXPECT_EQ(sync.packet.data.kind, NTC_KIND_SYNC);
    EXPECT_EQ(sync.packet.data.seq, firstSeq + 61);
    EXPECT_EQ(ntc_pkt_timecode_seconds(sync.packet), 0.0);
    ASSERT_EQ(master.slaveAddresses(), std::vector<std::string>{"127.0.0.2"});
    EXPECT_GE(master.slaveLatency("127.0.0.2"), 0.0);
    EXPECT_LT(master.slaveLatency("127.0.0.2"), 0.05);

    // A later ask starts a new burst on the same record.
    peer.ask();
    const auto again = peer.answerProbes(1, 0ms);
    ASSERT_EQ(again.size(), 1u);
    // The first burst used offsets 0 to 59 for probes, 60 for the state and 61 for the sync; going
    // on at 62 shows that the record was kept and not started afresh.
    EXPECT_EQ(again[0].packet.data.seq, firstSeq + 62);
}

TEST(NTCMaster, LeadIsTwiceTheLargestLatencyAndEachSlaveGetsItsOwnTime) {
    VQ_REQUIRE_SANDBOX();
    NTCTestPeer near("127.0.0.2");
    NTCTestPeer far("127.0.0.3");
    NTCMaster master(kName, kGroup);
    // Each peer has to echo its own probes with its own delay, so the two measurements run side by
    // side in threads. Both must be joined before the latencies are read.
    std::thread nearThread([&] { measure(near, 10ms, NTC_KIND_STOP); });
    std::thread farThread([&] { measure(far, 30ms, NTC_KIND_STOP); });
    nearThread.join();
    farThread.join();
    const double nearLatency = master.slaveLatency("127.0.0.2");
    const double farLatency = master.slaveLatency("127.0.0.3");
    // The echo delay is expected in the latency in full, not halved: a 10 ms delay must give at
    // least 0.010 s.
    EXPECT_GE(nearLatency, 0.010);
    EXPECT_LT(nearLatency, 0.025);
    EXPECT_GE(farLatency, 0.030);
    EXPECT_LT(farLatency, 0.045);

    const double before = master.getClock();
    master.play();
    const double after = master.getClock();
    // The slowest slave sets the lead for all: a far latency of 0.032 s puts the play 0.064 s
    // after the call.
    EXPECT_GE(master.getPlayAt(), before + 2 * farLatency);
    EXPECT_LE(master.getPlayAt(), after + 2 * farLatency);
    // Holds while the lead, at least 60 ms here, is still running, so slow steps must not be put
    // between play() and this check.
    EXPECT_FALSE(master.isPlaying()) << "play took effect before its lead";

    const struct {
        NTCTestPeer& peer;
        double latency;
    } slaves[] = {{near, nearLatency}, {far, farLatency}};
    for (const auto& slave : slaves) {
        Arrival play;
        Arrival sync;
        ASSERT_TRUE(slave.peer.receive(play));
        ASSERT_TRUE(slave.peer.receive(sync));
        EXPECT_EQ(play.packet.data.kind, NTC_KIND_PLAY);
        // Written truncated to the millisecond, less the latency in whole ones.
        EXPECT_NEAR(ntc_pkt_clock_seconds(play.packet), master.getPlayAt() - slave.latency, 0.0016);
        EXPECT_EQ(sync.packet.data.kind, NTC_KIND_SYNC);
        // Played from zero: the sync describes the timeline that reaches zero when
        // this slave's play takes effect, not a stale timecode.
        EXPECT_NEAR(ntc_pkt_clock_seconds(sync.packet) - ntc_pkt_timecode_seconds(sync.packet),
                    master.getPlayAt() - slave.latency, 0.003);
    }
    // Waits out the lead, with 50 ms to spare, before the master must report that it plays.
    std::this_thread::sleep_for(std::chrono::duration<double>(2 * farLatency + 0.05));
    EXPECT_TRUE(master.isPlaying());
}

TEST(NTCMaster, TimeStandsWhilePausedAndSetTimeMovesItAtOnce) {
    VQ_REQUIRE_SANDBOX();
    NTCMaster master(kName, kGroup);
    // Every anchor keeps timecode − clock a whole number of milliseconds, so a
    // set time lands within half of one.
    constexpr double kAnchorShift = 0.0005;
    master.play();
    std::this_thread::sleep_for(50ms);
    EXPECT_GE(master.getTime(), 0.05 - kAnchorShift);
    master.pause();
    // The pause lands on the clock's next whole millisecond.
    std::this_thread::sleep_for(2ms);
    ASSERT_TRUE(master.isPaused());
    const double paused = master.getTime();
    std::this_thread::sleep_for(30ms);
    // The comparison is exact on purpose: paused time may not drift at all, however long the wait.
    EXPECT_EQ(master.getTime(), paused);
    master.setTime(42.0);
    const double seeked = master.getTime();
    EXPECT_NEAR(seeked, 42.0, kAnchorShift);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(master.getTime(), seeked);
    master.play();
    std::this_thread::sleep_for(30ms);
    // Play goes on from the time set during the pause, and with no slaves there is no lead to wait
    // for.
    EXPECT_GT(master.getTime(), 42.0);
    master.stop();
    EXPECT_NEAR(master.getTime(), 0.0, 1e-3);
}

TEST(NTCMaster, AnUnknownAnswerIsCountedAndTheBurstEndsWithTheOthers) {
    VQ_REQUIRE_SANDBOX();
    NTCTestPeer peer("127.0.0.2");
    NTCMaster master(kName, kGroup);
    // Capturing starts before the ask, so it covers the whole burst.
    testing::internal::CaptureStdout();
    peer.ask();
    std::deque<Arrival> others;
    const auto probes = peer.answerProbes(60, 0ms, &others, 9999);
    ASSERT_EQ(probes.size(), 60u);
    Arrival state;
    // The result is kept and asserted after the capture has ended, because an ASSERT that returned
    // earlier would leave standard output captured.
    const bool gotState = peer.receive(state);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(gotState) << "the measurement did not complete after 59 answers";
    EXPECT_EQ(state.packet.data.kind, NTC_KIND_STOP);
    // One of the 60 echoes matches no probe; it is counted as dropped, and the burst must still
    // complete on the other 59.
    EXPECT_EQ(master.counters().droppedAnswers, 1u);
    EXPECT_EQ(master.counters().burstsCompleted, 1u);
    EXPECT_EQ(out, "") << "diagnostics belong on standard error";
}

TEST(NTCMaster, ASeekDuringASlavesNextBurstStillReachesIt) {
    VQ_REQUIRE_SANDBOX();
    NTCTestPeer peer("127.0.0.2");
    NTCMaster master(kName, kGroup);
    // A first full measurement makes the peer a known slave, so the ask after it opens a repeated
    // burst.
    measure(peer, 0ms, NTC_KIND_STOP);
    peer.ask();
    // answerProbes() keeps this thread busy, so the seek comes from another one. At 200 ms about
    // 12 of the 60 probes are out, well inside the burst.
    std::thread seek([&] {
        std::this_thread::sleep_for(200ms);
        master.setTime(42.0);
    });
    std::deque<Arrival> others;
    const auto probes = peer.answerProbes(60, 0ms, &others);
    seek.join();
    EXPECT_EQ(probes.size(), 60u);
    // The sync may come between the probes, so it is looked for among the other packets by its
    // timecode. The master is stopped, so that timecode stands at 42.
    const bool synced = std::any_of(others.begin(), others.end(), [](const Arrival& a) {
        return a.packet.data.kind == NTC_KIND_SYNC &&
               std::abs(ntc_pkt_timecode_seconds(a.packet) - 42.0) < 0.002;
    });
    EXPECT_TRUE(synced) << "the seek did not reach a slave in its burst";
}

TEST(NTCMaster, ASecondMasterOnTheHostIsRefused) {
    VQ_REQUIRE_SANDBOX();
    auto first = std::make_unique<NTCMaster>(kName, kGroup);
    // Caught by hand, not with EXPECT_THROW, so that both the error code and the lock's name in
    // the message can be checked.
    try {
        NTCMaster second(kName, kGroup);
        FAIL() << "two masters share port 1313";
    } catch (const boost::system::system_error& e) {
        EXPECT_EQ(e.code(), boost::system::errc::address_in_use) << e.what();
        EXPECT_NE(std::string(e.what()).find(NTCMaster::kHostLockName), std::string::npos)
            << e.what();
    }
    first.reset();
    EXPECT_NO_THROW(NTCMaster(kName, kGroup)) << "the first master's lock outlived it";
}

// Every field the master uses is checked, the datagram's length exact: each
// of these is dropped and counted; the ask after them is answered.
TEST(NTCMaster, DropsMalformedDatagrams) {
    VQ_REQUIRE_SANDBOX();
    NTCTestPeer peer("127.0.0.2");
    NTCMaster master(kName, kGroup);
    testing::internal::CaptureStderr();
    ntc_packet_t ask;
    ntc_pkt_init(&ask, "peer");
    ntc_pkt_fill(ask, NTC_KIND_PROBE, false, 0, -1);
    // Each bad packet is a copy of the valid ask with one field changed, so a drop can be put down
    // to that field alone.
    const auto changed = [&](auto change) {
        ntc_packet_t packet = ask;
        change(packet);
        return packet;
    };
    unsigned char longer[200] = {};
    std::memcpy(longer, &ask, sizeof(ask));
    unsigned char oneMore[149] = {};
    std::memcpy(oneMore, &ask, sizeof(ask));
    const ntc_packet_t bad[] = {
        changed([](ntc_packet_t& p) { p.acn_pid[6] = '2'; }),
        changed([](ntc_packet_t& p) { p.data.kind = 'x'; }),
        changed([](ntc_packet_t& p) { p.addr_len = 17; }),
        changed([](ntc_packet_t& p) { p.source_len = 65; }),
        changed([](ntc_packet_t& p) { p.data.clock.minutes = 60; }),
        changed([](ntc_packet_t& p) { p.data.clock.seconds = 60; }),
        changed([](ntc_packet_t& p) { p.data.clock.millis = 1000; }),
    };
    // A packet is 148 bytes; these three are one byte short, far too long and one byte too long.
    peer.sendRaw(&ask, 147);
    peer.sendRaw(longer, sizeof(longer));
    peer.sendRaw(oneMore, sizeof(oneMore));
    for (const ntc_packet_t& packet : bad) {
        peer.send(packet);
    }
    // Sent last, so its answer shows that the master has already gone through the bad datagrams
    // and that the counter and the log can be read.
    peer.send(ask);
    Arrival probe;
    const bool gotProbe = peer.receive(probe);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(gotProbe);
    EXPECT_NE(err.find("NTC master: dropped a datagram that is not an NTC packet"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("NTC master: dropped a packet with a wrong identifier"), std::string::npos)
        << err;
    // Three wrong lengths and seven changed fields make ten.
    EXPECT_EQ(master.counters().malformed, 3u + std::size(bad));
    EXPECT_EQ(master.slaveAddresses(), std::vector<std::string>{"127.0.0.2"});
}

TEST(NTCMaster, TeardownEndsTheBurstAtOnce) {
    VQ_REQUIRE_SANDBOX();
    NTCTestPeer peer("127.0.0.2");
    auto master = std::make_unique<NTCMaster>(kName, kGroup);
    peer.ask();
    Arrival arrival;
    // Waiting for one probe makes sure that the burst is running when the master is destroyed.
    ASSERT_TRUE(peer.receive(arrival));
    const auto before = std::chrono::steady_clock::now();
    master.reset();
    // A whole burst takes about a second, so a teardown that waited for its end would exceed this
    // limit.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms) << "the burst ran on";
    int probes = 1;
    // The probe received above is already counted. A silence of 200 ms, many times the probe
    // spacing, ends the count.
    while (peer.receive(arrival, 200ms)) {
        ++probes;
    }
    EXPECT_LT(probes, 60);
}

}  // namespace
}  // namespace vq
