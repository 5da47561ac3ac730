#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chase/HeardFrames.h"
#include "engine/ChaseSource.h"

namespace vq::chase {

// ArtTimeCode heard on UDP port 6454 of one interface, on a thread of its
// own. Each packet is taken as the start of the frame it names, at the
// kernel's receive time when the kernel stamps it (otherwise when it was
// read), placed on the steady clock.
//
// The program's own Art-Net output goes out from an ephemeral port, while
// other Art-Net programs send from 6454 as the protocol has them; so a packet
// from one of this host's addresses is taken as the program's own, and left
// out, unless it comes from port 6454. Packets that arrive on another
// interface, and any that are not a well-formed ArtTimeCode, are left out too.
//
// A port or interface it cannot listen on is tried again every second, and
// problem() says why meanwhile.
class ArtNetSource final : public engine::ChaseSource {
  public:
    // `interface`: a name as the system lists it; empty for the first one
    // that can broadcast and is not loopback.
    explicit ArtNetSource(std::string interface);
    ~ArtNetSource() override;
    ArtNetSource(const ArtNetSource&) = delete;
    ArtNetSource& operator=(const ArtNetSource&) = delete;

    std::string label() const override { return "Art-Net in"; }
    void takeFrames(std::vector<engine::SourceFrame>& into) override;
    std::string problem() const override;

    // Datagrams left out as the program's own, and as not ArtTimeCode or not
    // on the interface (for tests and diagnostics).
    std::size_t ownIgnored() const { return own_.load(std::memory_order_relaxed); }
    std::size_t malformedIgnored() const { return malformed_.load(std::memory_order_relaxed); }
    // Whether the socket is bound and reading.
    bool listening() const { return listening_.load(std::memory_order_acquire); }

  private:
    class Listener;
    void run();
    void setProblem(std::string problem);

    const std::string interface_;
    HeardFrames heard_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> listening_{false};
    std::atomic<std::size_t> own_{0};
    std::atomic<std::size_t> malformed_{0};
    mutable std::mutex problemLock_;  // guards problem_
    std::string problem_;
    std::thread thread_;
};

}  // namespace vq::chase
