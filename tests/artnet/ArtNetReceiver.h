#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "artnet/ArtTimeCode.h"

namespace vq::artnet::test {

// One datagram as it arrived on port 6454.
struct Received {
    std::int64_t arrivalNs;  // steady clock
    std::string source;      // sender's address
    std::vector<std::uint8_t> bytes;
};

// Listens on UDP port 6454 of every address (optionally of one interface) on a
// thread of its own and keeps every datagram.
class ArtNetReceiver {
  public:
    explicit ArtNetReceiver(const std::string& device = {});
    ~ArtNetReceiver();

    bool isOpen() const { return socket_ >= 0; }
    std::vector<Received> taken();  // and forgets them
    std::size_t count() const;

  private:
    void run();

    int socket_ = -1;
    std::atomic<bool> stopping_{false};
    mutable std::mutex receivedLock_;  // guards received_
    std::vector<Received> received_;
    std::thread thread_;
};

// The time fields of an ArtTimeCode datagram (checks nothing else).
TimecodeFields timeOf(const std::vector<std::uint8_t>& bytes);

}  // namespace vq::artnet::test
