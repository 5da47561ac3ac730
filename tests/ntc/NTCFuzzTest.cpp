// A million random and mutated datagrams into the master's and the slave's
// handlers (run under AddressSanitizer): nothing may crash, read out of bounds
// or make the master keep more than its cap.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "VirtualNetwork.h"
#include "ntc/NTCMaster.h"
#include "ntc/NTCSlave.h"

namespace vq {
namespace {

using test::VirtualNetwork;

constexpr const char* kName = "Velloquarnite";
constexpr int kDatagrams = 1'000'000;

class Mutator {
  public:
    explicit Mutator(std::uint32_t seed) : random_(seed) {
        for (char kind :
             {NTC_KIND_PLAY, NTC_KIND_PAUSE, NTC_KIND_STOP, NTC_KIND_SYNC, NTC_KIND_PROBE, 'x'}) {
            ntc_packet_t packet;
            ntc_pkt_init(&packet, kName);
            ntc_pkt_fill(packet, kind, false, 12.345, 67.89);
            valid_.push_back(packet);
        }
        for (int i = 0; i < 10'000; ++i) {
            senders_.push_back("10." + std::to_string(i / 65536) + "." +
                               std::to_string(i / 256 % 256) + "." + std::to_string(i % 256));
        }
    }

    // One datagram: mostly a valid packet with a few fields or bytes changed,
    // sometimes random bytes of a random length.
    std::vector<unsigned char> next() {
        if (pick(10) == 0) {
            std::vector<unsigned char> bytes(pick(300));
            for (auto& b : bytes) {
                b = static_cast<unsigned char>(pick(256));
            }
            return bytes;
        }
        ntc_packet_t packet = valid_[pick(valid_.size())];
        packet.data.seq = pick(4) == 0 ? static_cast<std::uint32_t>(random_())
                                       : static_cast<std::uint32_t>(pick(70));
        packet.data.clock.hours = static_cast<std::uint16_t>(pick(4) == 0 ? random_() : pick(3));
        packet.data.clock.millis = static_cast<std::uint16_t>(random_());
        auto* bytes = reinterpret_cast<unsigned char*>(&packet);
        for (std::size_t flips = pick(4); flips > 0; --flips) {
            bytes[pick(sizeof packet)] = static_cast<unsigned char>(pick(256));
        }
        return {bytes, bytes + sizeof packet};
    }
    const std::string& sender() { return senders_[pick(senders_.size())]; }

  private:
    std::size_t pick(std::size_t n) { return static_cast<std::size_t>(random_() % n); }

    std::mt19937 random_;
    std::vector<ntc_packet_t> valid_;
    std::vector<std::string> senders_;
};

NTCKey fuzzKey() {
    return makeNtcKey(std::vector<unsigned char>(32, 0x5a));
}

// Without a key, and with one required: then half of the mutated packets are
// signed after the change with the key (as by a peer that holds it), so that
// datagrams of every shape also get past the tag.
class NTCFuzz : public ::testing::TestWithParam<bool> {};

TEST_P(NTCFuzz, RandomAndMutatedDatagramsIntoMasterAndSlave) {
    const bool keyed = GetParam();
    const auto key = keyed ? std::optional<NTCKey>(fuzzKey()) : std::nullopt;
    VirtualNetwork network;
    network.keepSent = false;
    VirtualNetwork::Host masterHost(network, "10.255.0.1");
    NTCMaster master(kName, "224.0.0.123", network.clock(), masterHost, key);
    VirtualNetwork::Host slaveHost(network, "10.255.0.2");
    NTCSlave slave(kName, "224.0.0.123", "10.255.0.1", network.clock(), slaveHost, key);
    NTCAuthenticator asSlave(fuzzKey(), NTCAuthenticator::Role::Slave);
    NTCAuthenticator asMaster(fuzzKey(), NTCAuthenticator::Role::Master);
    Mutator mutator(20261214);
    std::size_t mostRecords = 0;
    for (int i = 0; i < kDatagrams; ++i) {
        std::vector<unsigned char> bytes = mutator.next();
        const std::string& sender = mutator.sender();
        if (keyed && bytes.size() == sizeof(ntc_packet_t) && i % 4 < 2) {
            ntc_packet_t packet;
            std::memcpy(static_cast<void*>(&packet), bytes.data(), sizeof packet);
            (i % 2 == 0 ? asSlave : asMaster).sign(packet);
            std::memcpy(bytes.data(), &packet, sizeof packet);
        }
        if (i % 2 == 0) {
            master.receive(bytes.data(), bytes.size(), sender, network.now);
        } else {
            slave.decode(bytes.data(), bytes.size(), sender, network.now);
        }
        if (i % 1000 == 0) {
            network.runFor(20'000'000, std::vector<NTCMaster*>{&master});
            mostRecords = std::max(mostRecords, master.slaveAddresses().size());
        }
    }
    EXPECT_LE(mostRecords, NTCMaster::kMaxRecords);
    EXPECT_GT(master.counters().malformed, 0u);
    if (keyed) {
        EXPECT_GT(master.counters().unauthenticated, 0u);
        EXPECT_GT(slave.unauthenticated(), 0u);
    }
    // Whatever came in, silence empties the master again.
    network.runFor(3 * NTCMaster::kReAskNanos + 2'000'000'000, std::vector<NTCMaster*>{&master});
    EXPECT_TRUE(master.slaveAddresses().empty());
}

INSTANTIATE_TEST_SUITE_P(KeyOrNot, NTCFuzz, ::testing::Values(false, true),
                         [](const auto& param) { return param.param ? "keyed" : "unkeyed"; });

}  // namespace
}  // namespace vq
