#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace vq::bench {

// Stands between an NTC master and a slave on loopback, as a LAN path would:
// toward the slave it is the master, toward the master it is the slave, both
// from its own address. Every datagram is forwarded after a delay drawn
// uniformly from [delay - jitter, delay + jitter]; datagrams of one direction
// keep their order, as on a switched LAN.
//
// Slave -> relay:1313 -> master:1313; master -> relay:1312 -> slave:1312.
struct RelayConfig {
    std::string relayAddress = "127.0.0.3";
    std::string masterAddress = "127.0.0.1";
    std::string slaveAddress = "127.0.0.1";
    double delaySeconds = 0.002;
    double jitterSeconds = 0.001;
};

// What the relay did: datagrams forwarded and the mean delay it held them in
// each direction, whose difference is the path's asymmetry (which no NTC
// endpoint can see: it splits the round trip evenly).
struct RelayStats {
    std::uint64_t forwarded = 0;
    double meanTowardMasterSeconds = 0;
    double meanTowardSlaveSeconds = 0;
};

// Runs until `stop` is set. Throws std::runtime_error when its sockets cannot
// be set up.
RelayStats runRelay(const RelayConfig& config, const std::atomic<bool>& stop);

}  // namespace vq::bench
