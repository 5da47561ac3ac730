/*
 * Produces LTC frames from the steady clock instead of an audio input. Each call of takeFrames
 * catches up on the frames due since the last one, and the sounding switch decides whether they
 * are delivered or silently passed over.
 */
#pragma once

#include <chrono>
#include <cstdint>

#include "core/TimecodeText.h"
#include "engine/ChaseSource.h"

// LTC as if it came in, for the window's pictures: a frame every 40 ms on the
// steady clock from 10:00:00:00 while sounding, nothing while not.
class StagedSource final : public vq::engine::ChaseSource {
  public:
    std::string label() const override { return "LTC in"; }
    void takeFrames(std::vector<vq::engine::SourceFrame>& into) override {
        const std::int64_t now = steadyNs();
        // A late call delivers several frames: with the next due at 0 and now at 100 ms, those at
        // 0, 40 and 80 are handed out and 120 is next.
        for (; nextNs_ <= now; nextNs_ += kFrameNs) {
            if (sounding) {
                vq::engine::SourceFrame frame;
                frame.label = label_;
                frame.beginNs = nextNs_;
                frame.lengthSeconds = 0.04;
                into.push_back(frame);
            }
            // Counts on during silence too, so the timecode after a gap fits the time that passed.
            label_ = vq::nextLabel(label_, vq::frameRateForTag(2));
        }
    }
    std::optional<double> levelDb() const override {
        return sounding ? std::optional(-18.0) : std::optional(-120.0);
    }

    bool sounding = true;

  private:
    static constexpr std::int64_t kFrameNs = 40'000'000;
    static std::int64_t steadyNs() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    std::int64_t nextNs_ = steadyNs();
    vq::TimecodeFields label_{10, 0, 0, 0};
};
