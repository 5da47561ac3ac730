/*
 * Keeps the lateness of the first 65536 packets in a preallocated buffer; later ones are ignored.
 */
#include "ArtNetSends.h"

namespace vq::bench {

ArtNetSends::ArtNetSends() : lateNs_(1 << 16) {}

void ArtNetSends::sent(std::int64_t dueNs, std::int64_t sentNs, const artnet::ArtTimeCodePacket&) {
    if (const std::size_t i = count_.load(); i < lateNs_.size()) {
        lateNs_[i] = sentNs - dueNs;
        // Raised after the slot is written, so readers below the count find it filled.
        count_.store(i + 1);
    }
}

std::vector<double> ArtNetSends::lateUs(std::size_t from) const {
    std::vector<double> us;
    for (std::size_t i = from; i < count_.load(); ++i) {
        us.push_back(1e-3 * double(lateNs_[i]));
    }
    return us;
}

}  // namespace vq::bench
