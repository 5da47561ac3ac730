#pragma once

#include <cstdint>

namespace vq::osc {

// How many answers the remote control may send: a sender's address can be
// forged, so answers to whoever asks are held to `perSecond` (after a first
// burst of as many), whoever is asking. Plain data; the caller's thread only.
class ReplyBudget {
  public:
    explicit ReplyBudget(int perSecond) : perSecond_(perSecond), tokens_(perSecond) {}

    // Whether one more answer may go out at `nowNs` (steady clock); takes it if so.
    bool take(std::int64_t nowNs);

  private:
    int perSecond_;
    double tokens_;
    std::int64_t lastNs_ = 0;
};

}  // namespace vq::osc
