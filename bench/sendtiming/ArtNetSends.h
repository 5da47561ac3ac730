#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "artnet/ArtNetEncoderObject.h"

namespace vq::bench {

// Each Art-Net packet's hand-over against its due moment, as the loop sees it,
// kept in memory that is in place before the run (the loop's thread writes it).
class ArtNetSends : public artnet::SendObserver {
  public:
    ArtNetSends();
    virtual ~ArtNetSends() = default;
    void sent(std::int64_t dueNs, std::int64_t sentNs, const artnet::ArtTimeCodePacket&) override;
    // Packets timed so far.
    std::size_t count() const { return count_.load(); }
    // Lateness (us) of packets [from, count()).
    std::vector<double> lateUs(std::size_t from = 0) const;

  private:
    std::vector<std::int64_t> lateNs_;
    std::atomic<std::size_t> count_{0};
};

}  // namespace vq::bench
