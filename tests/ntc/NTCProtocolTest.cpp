// The master's and the slave's protocol in virtual time over an in-memory
// network: nothing leaves the process, and minutes of protocol time take
// milliseconds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "VirtualNetwork.h"
#include "ntc/NTCMaster.h"
#include "ntc/NTCSlave.h"

namespace vq {
namespace {

using test::VirtualNetwork;

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kSecond = 1000 * kMs;
constexpr const char* kName = "Velloquarnite";
constexpr const char* kGroup = "224.0.0.123";
constexpr const char* kMasterAddress = "10.0.0.1";

ntc_packet_t packetOf(const unsigned char* data, std::size_t size) {
    ntc_packet_t packet{};
    std::memcpy(static_cast<void*>(&packet), data, std::min(size, sizeof packet));
    return packet;
}

ntc_packet_t askPacket() {
    ntc_packet_t packet;
    ntc_pkt_init(&packet, kName);
    ntc_pkt_fill(packet, NTC_KIND_PROBE, false, 0, -1);
    return packet;
}

// One master on the virtual network.
struct VirtualMaster {
    VirtualMaster(VirtualNetwork& network, const std::string& address,
                  std::optional<NTCKey> key = std::nullopt)
        : host(network, address), master(kName, kGroup, network.clock(), host, std::move(key)) {
        network.attach(address, NTCMaster::kListenPort,
                       [this](const unsigned char* data, std::size_t size, const std::string& from,
                              std::int64_t at) { master.receive(data, size, from, at); });
    }
    VirtualNetwork::Host host;
    NTCMaster master;
};

// One of our slaves on the virtual network.
struct VirtualSlave {
    VirtualSlave(VirtualNetwork& network, const std::string& address, const std::string& master,
                 std::optional<NTCKey> key = std::nullopt)
        : host(network, address),
          slave(kName, kGroup, master, network.clock(), host, std::move(key)) {
        network.attach(address, NTCSlave::kListenPort,
                       [this](const unsigned char* data, std::size_t size, const std::string& from,
                              std::int64_t at) { slave.decode(data, size, from, at); });
    }
    VirtualNetwork::Host host;
    NTCSlave slave;
};

// A peer on port 1312 that keeps what it receives and answers probes as told.
struct ScriptedPeer {
    using OnProbe = std::function<void(const ntc_packet_t& probe)>;
    ScriptedPeer(VirtualNetwork& on, const std::string& at, OnProbe answer)
        : network(on), address(at), onProbe(std::move(answer)) {
        network.attach(
            address, NTCSlave::kListenPort,
            [this](const unsigned char* data, std::size_t size, const std::string&, std::int64_t) {
                const ntc_packet_t packet = packetOf(data, size);
                received.push_back(packet);
                if (packet.data.kind == NTC_KIND_PROBE && this->onProbe) {
                    this->onProbe(packet);
                }
            });
    }
    void send(const ntc_packet_t& packet, const std::string& from, std::int64_t after = 0) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(&packet);
        network.post({from,
                      kMasterAddress,
                      NTCMaster::kListenPort,
                      {bytes, bytes + sizeof packet},
                      network.now + after});
    }
    void ask() { send(askPacket(), address); }
    int count(char kind) const {
        int n = 0;
        for (const auto& packet : received) {
            n += packet.data.kind == kind ? 1 : 0;
        }
        return n;
    }

    VirtualNetwork& network;
    std::string address;
    OnProbe onProbe;
    std::vector<ntc_packet_t> received;
};

void run(VirtualNetwork& network, std::int64_t nanos, std::vector<NTCMaster*> masters) {
    network.runFor(nanos, masters);
}

TEST(NTCProtocol, OnlyTheFirstAnswerToAProbeOfTheBurstUnderWayCounts) {
    using Script = std::function<void(ScriptedPeer&, const ntc_packet_t&)>;
    const Script echo = [](ScriptedPeer& peer, const ntc_packet_t& probe) {
        peer.send(probe, peer.address);
    };
    const struct {
        const char* name;
        Script answer;
        bool completes;
        std::uint64_t dropped;
        int probesAtMost;
    } cases[] = {
        {"each probe answered once", echo, true, 0, 60},
        {"the first probe answered 60 times",
         [](ScriptedPeer& peer, const ntc_packet_t& probe) {
             if (peer.count(NTC_KIND_PROBE) == 1) {
                 for (int i = 0; i < 60; ++i) {
                     peer.send(probe, peer.address);
                 }
             }
         },
         false, 59, 4},
        {"answers with a seq never sent",
         [](ScriptedPeer& peer, const ntc_packet_t& probe) {
             ntc_packet_t answer = probe;
             answer.data.seq = 9999;
             peer.send(answer, peer.address);
         },
         false, 2, 2},
        {"answers from another address",
         [](ScriptedPeer& peer, const ntc_packet_t& probe) { peer.send(probe, "10.0.0.99"); },
         false, 2, 2},
        {"answers after the burst gave up",
         [](ScriptedPeer& peer, const ntc_packet_t& probe) {
             peer.send(probe, peer.address, 200 * kMs);
         },
         false, 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualNetwork network;
        VirtualMaster master(network, kMasterAddress);
        ScriptedPeer peer(network, "10.0.0.2", nullptr);
        peer.onProbe = [&](const ntc_packet_t& probe) { c.answer(peer, probe); };
        peer.ask();
        run(network, 3 * kSecond, {&master.master});
        const NTCMasterCounters counters = master.master.counters();
        EXPECT_EQ(counters.burstsCompleted, c.completes ? 1u : 0u);
        EXPECT_EQ(counters.droppedAnswers, c.dropped);
        EXPECT_LE(peer.count(NTC_KIND_PROBE), c.probesAtMost);
        EXPECT_EQ(peer.count(NTC_KIND_SYNC), c.completes ? 1 : 0);
        if (c.completes) {
            // The round trip of the network, from the answered probes only.
            EXPECT_NEAR(master.master.slaveLatency("10.0.0.2"), 2 * network.delay / 1e9, 1e-6);
            // The same answers again, now late: dropped, nothing sent.
            const std::size_t before = peer.received.size();
            for (const auto& packet : std::vector<ntc_packet_t>(peer.received)) {
                if (packet.data.kind == NTC_KIND_PROBE) {
                    peer.send(packet, peer.address);
                }
            }
            run(network, kSecond, {&master.master});
            EXPECT_EQ(master.master.counters().droppedAnswers, 60u);
            EXPECT_EQ(peer.received.size(), before);
        }
    }
}

// A master that takes every ask for a fresh start restarts its burst on each:
// once probes arrive, the slave asks no more until the burst has ended (it
// synchronised, or the master sent what follows a burst), or until 2 s after
// the last probe.
TEST(NTCProtocol, ASlaveAsksNoMoreWhileAMasterProbesIt) {
    enum class NextAsk { TenSecondsOn, QuietAfterLastProbe, OnTheState };
    const struct {
        const char* name;
        int probes;
        bool stateAfter;  // the master's packet that follows a burst
        NextAsk next;
    } cases[] = {
        {"a whole burst: synchronised", 60, false, NextAsk::TenSecondsOn},
        {"half a burst and silence", 30, false, NextAsk::QuietAfterLastProbe},
        {"half a burst and the state: synchronised", 30, true, NextAsk::TenSecondsOn},
        {"a third of a burst and silence", 20, false, NextAsk::QuietAfterLastProbe},
        {"a third of a burst and the state", 20, true, NextAsk::OnTheState},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualNetwork network;
        VirtualSlave slave(network, "10.0.0.9", kMasterAddress);
        const std::int64_t start = network.now;
        const std::int64_t firstProbe = start + 10 * kMs;
        const std::int64_t probeSpacing = kSecond / 60;
        const std::int64_t lastProbe = firstProbe + (c.probes - 1) * probeSpacing + network.delay;
        for (int i = 0; i < c.probes; ++i) {
            ntc_packet_t probe;
            ntc_pkt_init(&probe, kName);
            ntc_pkt_fill(probe, NTC_KIND_PROBE, false, 50.0 + i / 60.0, -1);
            probe.data.seq = static_cast<std::uint32_t>(i + 1);
            const auto* bytes = reinterpret_cast<const unsigned char*>(&probe);
            network.post({kMasterAddress,
                          "10.0.0.9",
                          NTCSlave::kListenPort,
                          {bytes, bytes + sizeof probe},
                          firstProbe + i * probeSpacing});
        }
        std::int64_t stateAt = 0;
        if (c.stateAfter) {
            stateAt = lastProbe + 100 * kMs;
            ntc_packet_t state;
            ntc_pkt_init(&state, kName);
            ntc_pkt_fill(state, NTC_KIND_STOP, true, 40.0, -1);
            const auto* bytes = reinterpret_cast<const unsigned char*>(&state);
            network.post({kMasterAddress,
                          "10.0.0.9",
                          NTCSlave::kListenPort,
                          {bytes, bytes + sizeof state},
                          stateAt - network.delay});
        }
        std::vector<std::int64_t> asks;
        for (std::int64_t t = start; t < start + 15 * kSecond && asks.size() < 2; t += kMs) {
            network.runUntil(t, std::vector<NTCMaster*>{});
            const std::uint64_t before = network.bytesFrom["10.0.0.9"];
            slave.slave.askIfDue();
            if (network.bytesFrom["10.0.0.9"] > before) {
                asks.push_back(t);
            }
        }
        const std::int64_t expected = c.next == NextAsk::TenSecondsOn ? start + 10 * kSecond
                                      : c.next == NextAsk::QuietAfterLastProbe
                                          ? lastProbe + NTCSlave::kBurstQuietNanos
                                          : stateAt;
        ASSERT_EQ(asks.size(), 2u);
        EXPECT_EQ(asks[0], start);
        EXPECT_GE(asks[1], expected);
        EXPECT_LE(asks[1], expected + kMs);
    }
}

TEST(NTCProtocol, ABurstThatLostAnswersStillSynchronisesTheSlave) {
    VirtualNetwork network;
    VirtualMaster master(network, kMasterAddress);
    VirtualSlave slave(network, "10.0.0.9", kMasterAddress);
    int answers = 0;
    int probes = 0;
    network.lose = [&](const VirtualNetwork::Datagram& d) {
        const ntc_packet_t packet = packetOf(d.bytes.data(), d.bytes.size());
        if (packet.data.kind != NTC_KIND_PROBE || packet.data.seq == 0) {
            return false;
        }
        // A third of the answers and a tenth of the probes.
        return d.from == "10.0.0.9" ? ++answers % 3 == 0 : ++probes % 10 == 0;
    };
    // The master's clock runs from another start than the slave's.
    run(network, 5 * kSecond, {&master.master});
    slave.slave.ask();
    run(network, 2 * kSecond, {&master.master});
    EXPECT_EQ(master.master.counters().burstsCompleted, 1u);
    ASSERT_TRUE(slave.slave.isSynchronised());
    // Told which probe was quickest and how long its way took, the slave reads
    // the master's clock, not the one the probes carried a path ago.
    EXPECT_NEAR(master.master.getClock() - slave.slave.getClock(), 0.0, 2e-6);
}

TEST(NTCProtocol, AnAddressThatDoesNotAnswerDrawsAtMostTwiceWhatItSent) {
    VirtualNetwork network;
    network.keepSent = false;
    VirtualMaster master(network, kMasterAddress);
    VirtualSlave real(network, "10.0.0.9", kMasterAddress);
    // Forged sources asking at different paces; nobody answers for them.
    struct Forger {
        std::string address;
        std::int64_t every;
    };
    std::vector<Forger> forgers;
    for (int i = 0; i < 100; ++i) {
        const std::int64_t paces[] = {200 * kMs, kSecond, 10 * kSecond, 60 * kSecond};
        forgers.push_back({"10.1.0." + std::to_string(i), paces[i % 4]});
    }
    ScriptedPeer sender(network, "10.0.0.3", nullptr);
    const std::int64_t start = network.now;
    real.slave.ask();
    for (std::int64_t t = 0; t < 60 * kSecond; t += 100 * kMs) {
        for (const Forger& forger : forgers) {
            if (t % forger.every == 0) {
                sender.send(askPacket(), forger.address);
            }
        }
        network.runUntil(start + t + 100 * kMs, std::vector<NTCMaster*>{&master.master});
    }
    run(network, kSecond, {&master.master});
    for (const Forger& forger : forgers) {
        SCOPED_TRACE(forger.address);
        const double from = static_cast<double>(network.bytesFrom[forger.address]);
        const double to = static_cast<double>(network.bytesTo[forger.address]);
        ASSERT_GT(from, 0.0);
        EXPECT_LE(to, 2 * from);
    }
    EXPECT_GT(master.master.counters().asksRefused, 0u);
    EXPECT_TRUE(real.slave.isSynchronised());
}

// A forger that sends asks in a slave's name cannot see the probes, but the
// slave answers them: without a limit each forged ask would draw 60 probes to
// the slave a second. The slave's address gets no more bursts than a slave
// that restarts a few times needs.
TEST(NTCProtocol, AsksForgedFromAProvenSlavesAddressDrawFewBursts) {
    VirtualNetwork network;
    VirtualMaster master(network, kMasterAddress);
    VirtualSlave real(network, "10.0.0.9", kMasterAddress);
    real.slave.ask();
    run(network, 2 * kSecond, {&master.master});
    ASSERT_TRUE(real.slave.isSynchronised());
    const std::uint64_t before = network.bytesTo["10.0.0.9"];
    ScriptedPeer forger(network, "10.0.0.3", nullptr);
    const std::int64_t period = 60 * kSecond;
    for (std::int64_t t = 0; t < period; t += 100 * kMs) {
        forger.send(askPacket(), "10.0.0.9");
        run(network, 100 * kMs, {&master.master});
    }
    const double bursts = static_cast<double>(network.bytesTo["10.0.0.9"] - before) /
                          (NTCMaster::kProbesPerBurst * NTC_PACKET_SIZE);
    EXPECT_LE(bursts, NTCMaster::kBurstsPerReAsk +
                          static_cast<double>(period) / NTCMaster::kReAskNanos + 1);
    EXPECT_GT(master.master.counters().asksRefused, 0u);
    EXPECT_TRUE(real.slave.isSynchronised());
}

TEST(NTCProtocol, RecordsAreCappedAndSilentOnesExpire) {
    VirtualNetwork network;
    network.keepSent = false;
    VirtualMaster master(network, kMasterAddress);
    VirtualSlave real(network, "10.0.0.9", kMasterAddress);
    real.slave.ask();
    run(network, 2 * kSecond, {&master.master});
    ASSERT_TRUE(real.slave.isSynchronised());

    ScriptedPeer sender(network, "10.0.0.3", nullptr);
    const std::size_t forged = NTCMaster::kMaxRecords + 1000;
    for (std::size_t i = 0; i < forged; ++i) {
        sender.send(askPacket(), "10.2." + std::to_string(i / 256) + "." + std::to_string(i % 256));
        if (i % 100 == 0) {
            run(network, 10 * kMs, {&master.master});
        }
    }
    run(network, kSecond, {&master.master});
    const auto addresses = master.master.slaveAddresses();
    EXPECT_LE(addresses.size(), NTCMaster::kMaxRecords);
    EXPECT_GE(master.master.counters().recordsEvicted, forged + 1 - NTCMaster::kMaxRecords);
    // The slave that answered was not made room for.
    EXPECT_NE(std::find(addresses.begin(), addresses.end(), "10.0.0.9"), addresses.end());

    // Three re-ask periods of silence: every record goes.
    run(network, 3 * NTCMaster::kReAskNanos + 2 * kSecond, {&master.master});
    EXPECT_TRUE(master.master.slaveAddresses().empty());
    EXPECT_GE(master.master.counters().recordsExpired, NTCMaster::kMaxRecords);
    real.slave.ask();
    run(network, 2 * kSecond, {&master.master});
    EXPECT_EQ(master.master.slaveAddresses(), std::vector<std::string>{"10.0.0.9"});
}

TEST(NTCProtocol, ASlaveFollowsAnotherMasterOnceItsOwnFellSilent) {
    VirtualNetwork network;
    VirtualMaster first(network, kMasterAddress);
    VirtualSlave slave(network, "10.0.0.9", kMasterAddress);
    slave.slave.ask();
    run(network, 2 * kSecond, {&first.master});
    ASSERT_EQ(slave.slave.masterHost(), kMasterAddress);
    first.master.setTime(100.0);
    network.detach(kMasterAddress, NTCMaster::kListenPort);  // falls silent

    VirtualMaster second(network, "10.0.0.2");
    second.master.setTime(500.0);
    ScriptedPeer sender(network, "10.0.0.3", nullptr);
    const auto askSecond = [&] {
        const ntc_packet_t ask = askPacket();
        const auto* bytes = reinterpret_cast<const unsigned char*>(&ask);
        network.post({"10.0.0.9",
                      "10.0.0.2",
                      NTCMaster::kListenPort,
                      {bytes, bytes + sizeof ask},
                      network.now});
    };
    const struct {
        std::int64_t silence;
        const char* expectedHost;
        double expectedTime;
    } steps[] = {
        {5 * kSecond, kMasterAddress, 100.0},  // still within two ask periods
        {20 * kSecond, "10.0.0.2", 500.0},     // 25 s: the first is gone
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.expectedHost);
        run(network, step.silence, {&first.master, &second.master});
        askSecond();
        run(network, 2 * kSecond, {&first.master, &second.master});
        EXPECT_EQ(slave.slave.masterHost(), step.expectedHost);
        EXPECT_NEAR(slave.slave.getTime(), step.expectedTime, 0.002);
    }
}

TEST(NTCProtocol, FailedSendsAreCounted) {
    struct Refusing : DatagramTransport {
        bool sendTo(const void*, std::size_t, const std::string&, std::uint16_t) override {
            return false;
        }
    } refusing;
    VirtualNetwork network;
    NTCMaster master(kName, kGroup, network.clock(), refusing);
    const ntc_packet_t ask = askPacket();
    master.receive(reinterpret_cast<const unsigned char*>(&ask), sizeof ask, "10.0.0.2",
                   network.now);
    network.runFor(kSecond, std::vector<NTCMaster*>{&master});
    const NTCMasterCounters counters = master.counters();
    EXPECT_GE(counters.sendFailures, 1u);
    EXPECT_EQ(counters.bytesSent, 0u);
}

// Syncs leave from the event loop (at the end of each burst) while the owner
// moves the anchor; each must carry one anchor whole, never the clock of one
// and the timecode of another. Run under ThreadSanitizer too.
TEST(NTCProtocol, ASyncNeverCarriesATornAnchor) {
    VirtualNetwork network;
    VirtualMaster master(network, kMasterAddress);
    std::vector<std::unique_ptr<ScriptedPeer>> peers;
    for (int i = 0; i < 20; ++i) {
        auto peer = std::make_unique<ScriptedPeer>(network, "10.0.1." + std::to_string(i), nullptr);
        ScriptedPeer* p = peer.get();
        p->onProbe = [p](const ntc_packet_t& probe) { p->send(probe, p->address); };
        peers.push_back(std::move(peer));
    }
    master.master.play();
    // Two anchors whose timecode − clock differ by 10 s; a torn pair would
    // differ from both by about 100 s.
    const double clock = master.master.getClock();
    const double anchors[2][2] = {{clock + 110.0, clock + 100.0}, {clock + 220.0, clock + 200.0}};
    std::atomic<bool> done{false};
    std::thread mover([&] {
        for (int i = 0; !done; ++i) {
            master.master.setTime(anchors[i % 2][0], anchors[i % 2][1]);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    for (int round = 0; round < 30; ++round) {
        for (auto& peer : peers) {
            peer->ask();
        }
        run(network, 1500 * kMs, {&master.master});
    }
    done = true;
    mover.join();
    int syncs = 0;
    for (const auto& d : network.sentSnapshot()) {
        const ntc_packet_t packet = packetOf(d.bytes.data(), d.bytes.size());
        if (d.from != kMasterAddress || packet.data.kind != NTC_KIND_SYNC) {
            continue;
        }
        ++syncs;
        const double difference = ntc_pkt_timecode_seconds(packet) - ntc_pkt_clock_seconds(packet);
        const double latency = 2 * network.delay / 1e9;
        EXPECT_TRUE(std::abs(difference - 10.0 - latency) < 0.002 ||
                    std::abs(difference - 20.0 - latency) < 0.002)
            << difference;
    }
    EXPECT_GE(syncs, 30 * 20);
}

// A slave shows what its master shows, through every transport change, on a
// short path and a long one: told its path delay and the latency taken off
// the packets' times, it neither lags by the path (its clock from the probes)
// nor leads by the latency. A paused time cut to whole milliseconds on the
// wire, or a sync during a pause that forgot the slave's latency, would leave
// it off by up to 1 ms or by its whole latency.
TEST(NTCProtocol, ASlaveShowsTheMastersTimeThroughPlayPauseAndSeek) {
    const double frame2997 = 1001.0 / 30000.0;
    const struct {
        const char* step;
        bool playing;
        std::function<void(NTCMaster&)> act;
    } steps[] = {
        {"play", true, [](NTCMaster& m) { m.play(); }},
        {"pause", false, [](NTCMaster& m) { m.pause(); }},
        {"seek while paused", false,
         [&](NTCMaster& m) { m.setTime(3601 * frame2997, m.getClock()); }},
        {"play again", true, [](NTCMaster& m) { m.play(); }},
        {"seek while playing", true,
         [&](NTCMaster& m) { m.setTime(7207 * frame2997, m.getClock()); }},
        {"pause again", false, [](NTCMaster& m) { m.pause(); }},
        {"play from the pause", true, [](NTCMaster& m) { m.play(); }},
    };
    // Loopback, and a path whose round trip is several milliseconds.
    for (const std::int64_t oneWay : {50'000, 3'300'000}) {
        VirtualNetwork network;
        network.delay = oneWay;
        VirtualMaster master(network, kMasterAddress);
        VirtualSlave slave(network, "10.0.0.9", kMasterAddress);
        slave.slave.ask();
        run(network, 2 * kSecond, {&master.master});
        ASSERT_TRUE(slave.slave.isSynchronised());
        // Odd times, so that neither the master's moments nor the samples sit
        // on whole milliseconds by luck.
        std::int64_t wait = 1'234'567'891;
        for (const auto& step : steps) {
            step.act(master.master);
            run(network, wait, {&master.master});
            wait += 77'777'777;
            EXPECT_NEAR(slave.slave.getTime() - master.master.getTime(), 0.0, 20e-6)
                << step.step << ", one way " << oneWay << " ns";
        }
    }
}

NTCKey keyOf(unsigned char fill) {
    return makeNtcKey(std::vector<unsigned char>(32, fill));
}

// A keyed master and keyed slaves synchronise and follow as without a key; a
// side without the key, or with another, gets nothing from the other.
TEST(NTCProtocolAuthenticated, OnlyPeersWithTheSameKeyTalk) {
    const struct {
        const char* name;
        std::optional<NTCKey> masterKey;
        std::optional<NTCKey> slaveKey;
        bool talk;
    } cases[] = {
        {"both keyed", keyOf(1), keyOf(1), true},
        {"neither keyed", std::nullopt, std::nullopt, true},
        {"keyed master, slave without", keyOf(1), std::nullopt, false},
        {"keyed slave, master without", std::nullopt, keyOf(1), false},
        {"different keys", keyOf(1), keyOf(2), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualNetwork network;
        network.delay = 300'000;
        VirtualMaster master(network, kMasterAddress, c.masterKey);
        VirtualSlave slave(network, "10.0.0.9", kMasterAddress, c.slaveKey);
        master.master.setTime(3600.0);
        master.master.play();
        for (int i = 0; i < 5; ++i) {
            slave.slave.askIfDue();
            run(network, 500 * kMs, {&master.master});
        }
        EXPECT_EQ(slave.slave.isSynchronised(), c.talk);
        EXPECT_EQ(slave.slave.isPlaying(), c.talk);
        const NTCMasterCounters counters = master.master.counters();
        EXPECT_EQ(counters.burstsCompleted, c.talk ? 1u : 0u);
        if (c.talk) {
            EXPECT_NEAR(slave.slave.getTime() - master.master.getTime(), 0.0, 0.002);
            EXPECT_EQ(counters.unauthenticated + counters.replayed, 0u);
            EXPECT_EQ(slave.slave.unauthenticated() + slave.slave.replayed(), 0u);
        } else if (c.masterKey) {
            // A keyed master sends nothing to an ask it cannot trust.
            EXPECT_GT(counters.unauthenticated, 0u);
            EXPECT_EQ(network.bytesTo["10.0.0.9"], 0u);
        } else {
            EXPECT_GT(slave.slave.unauthenticated(), 0u);
        }
    }
}

// What one side sent, by kind, to hand back manipulated.
struct Captured {
    std::string from;
    std::string to;
    std::uint16_t port;
    ntc_packet_t packet;
};

enum class Forgery { Unsigned, WrongKey, Tampered, Replayed };

ntc_packet_t forge(const ntc_packet_t& genuine, Forgery forgery, bool fromMaster) {
    ntc_packet_t packet = genuine;
    switch (forgery) {
        case Forgery::Unsigned:
            std::memset(&packet.data.auth_algorithm, 0, 3);
            packet.data.path_delay_us = 0;
            packet.data.key_id = 0;
            packet.data.counter = 0;
            packet.data.echoed_counter = 0;
            std::memset(packet.data.tag, 0, sizeof packet.data.tag);
            break;
        case Forgery::WrongKey: {
            NTCAuthenticator other(keyOf(9), fromMaster ? NTCAuthenticator::Role::Master
                                                        : NTCAuthenticator::Role::Slave);
            const std::uint64_t echoed = genuine.data.echoed_counter;
            other.sign(packet, (genuine.data.flags & NTC_FLAG_ECHO) != 0 ? &echoed : nullptr);
            break;
        }
        case Forgery::Tampered:
            packet.data.clock.seconds =
                static_cast<std::uint8_t>((packet.data.clock.seconds + 7) % 60);
            break;
        case Forgery::Replayed:
            break;
    }
    return packet;
}

// Forged, replayed, tampered and wrong-key datagrams of every kind, into the
// master and into the slave of a keyed pair that is playing: each is dropped
// and counted, and nothing moves: neither side's transport, time, clock or
// master, nor what they send.
TEST(NTCProtocolAuthenticated, ForgedReplayedTamperedAndWrongKeyDatagramsMoveNothing) {
    const struct {
        const char* name;
        Forgery forgery;
    } forgeries[] = {
        {"unsigned", Forgery::Unsigned},
        {"another key", Forgery::WrongKey},
        {"tampered", Forgery::Tampered},
        {"replayed", Forgery::Replayed},
    };
    const struct {
        const char* name;
        char kind;
        bool ask;     // a 't' from the slave with seq 0
        bool answer;  // a 't' from the slave with seq above 0
    } kinds[] = {
        {"ask", NTC_KIND_PROBE, true, false},    {"probe", NTC_KIND_PROBE, false, false},
        {"answer", NTC_KIND_PROBE, false, true}, {"play", NTC_KIND_PLAY, false, false},
        {"pause", NTC_KIND_PAUSE, false, false}, {"stop", NTC_KIND_STOP, false, false},
        {"sync", NTC_KIND_SYNC, false, false},
    };
    for (const auto& forgery : forgeries) {
        for (const auto& kind : kinds) {
            SCOPED_TRACE(std::string(forgery.name) + " " + kind.name);
            VirtualNetwork network;
            VirtualMaster master(network, kMasterAddress, keyOf(1));
            VirtualSlave slave(network, "10.0.0.9", kMasterAddress, keyOf(1));
            slave.slave.ask();
            run(network, 2 * kSecond, {&master.master});
            master.master.setTime(100.0);
            master.master.pause();
            master.master.stop();
            master.master.play();
            run(network, kSecond, {&master.master});
            ASSERT_TRUE(slave.slave.isPlaying());
            // The genuine datagram of this kind, as captured on the way.
            std::optional<Captured> genuine;
            for (const auto& d : network.sentSnapshot()) {
                const ntc_packet_t p = packetOf(d.bytes.data(), d.bytes.size());
                const bool fromSlave = d.from == "10.0.0.9";
                const bool matches =
                    p.data.kind == kind.kind && (kind.ask      ? fromSlave && p.data.seq == 0
                                                 : kind.answer ? fromSlave && p.data.seq != 0
                                                               : !fromSlave);
                if (matches) {
                    genuine = Captured{d.from, d.to, d.port, p};
                }
            }
            ASSERT_TRUE(genuine.has_value());
            const bool fromMaster = genuine->from == kMasterAddress;
            const ntc_packet_t forged = forge(genuine->packet, forgery.forgery, fromMaster);

            const auto masterBefore = master.master.counters();
            const std::uint64_t slaveDropsBefore =
                slave.slave.unauthenticated() + slave.slave.replayed();
            const double slaveOffset =
                slave.slave.getClock() - static_cast<double>(network.now) / 1e9;
            const double slaveLead = slave.slave.getTime() - slave.slave.getClock();
            const double playAt = slave.slave.getPlayAt();
            const double pauseAt = slave.slave.getPauseAt();
            const double stopAt = slave.slave.getStopAt();
            const std::size_t sentBefore = network.sentSnapshot().size();

            // Into both sides, from the address the genuine one came from.
            const auto* bytes = reinterpret_cast<const unsigned char*>(&forged);
            for (const std::uint16_t port : {NTCMaster::kListenPort, NTCSlave::kListenPort}) {
                const std::string to = port == NTCMaster::kListenPort ? kMasterAddress : "10.0.0.9";
                network.post(
                    {genuine->from, to, port, {bytes, bytes + sizeof forged}, network.now});
            }
            run(network, 200 * kMs, {&master.master});

            const auto masterAfter = master.master.counters();
            const std::uint64_t masterDrops =
                (masterAfter.unauthenticated - masterBefore.unauthenticated) +
                (masterAfter.replayed - masterBefore.replayed) +
                (masterAfter.droppedAnswers - masterBefore.droppedAnswers);
            EXPECT_GE(masterDrops, 1u);
            EXPECT_EQ(slave.slave.unauthenticated() + slave.slave.replayed() - slaveDropsBefore,
                      1u);
            EXPECT_EQ(masterAfter.burstsCompleted, masterBefore.burstsCompleted);
            EXPECT_EQ(network.sentSnapshot().size(), sentBefore + 2) << "something answered";
            EXPECT_NEAR(slave.slave.getClock() - static_cast<double>(network.now) / 1e9,
                        slaveOffset, 1e-9);
            EXPECT_NEAR(slave.slave.getTime() - slave.slave.getClock(), slaveLead, 1e-9);
            EXPECT_EQ(slave.slave.getPlayAt(), playAt);
            EXPECT_EQ(slave.slave.getPauseAt(), pauseAt);
            EXPECT_EQ(slave.slave.getStopAt(), stopAt);
            EXPECT_EQ(slave.slave.masterHost(), kMasterAddress);
            EXPECT_TRUE(slave.slave.isPlaying());
        }
    }
}

}  // namespace
}  // namespace vq
