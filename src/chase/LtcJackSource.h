#pragma once

#include <ltc.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "chase/HeardFrames.h"
#include "engine/ChaseSource.h"
#include "jackio/JackPort.h"

namespace vq::jackio {
class JackSession;
}

namespace vq::chase {

// LTC read from a JACK input port of the program's client ("ltc_in"),
// connected from the port named (a capture port, another program's output),
// and decoded with libltc on JACK's thread. Each frame is placed on the steady
// clock at the sample it began on, less the port's capture latency. Reverse
// play and speed follow from the labels and their instants.
//
// A server that is not there, or that goes away, is tried again every couple
// of seconds from the owner's thread (takeFrames).
class LtcJackSource final : public engine::ChaseSource, private jackio::PortProcessor {
  public:
    LtcJackSource(std::shared_ptr<jackio::JackSession> jack, std::string from);
    ~LtcJackSource() override;
    LtcJackSource(const LtcJackSource&) = delete;
    LtcJackSource& operator=(const LtcJackSource&) = delete;

    std::string label() const override { return "LTC in"; }
    void takeFrames(std::vector<engine::SourceFrame>& into) override;
    std::string problem() const override;
    std::optional<double> levelDb() const override;

    static constexpr const char* kPortName = "ltc_in";

  private:
    void open();
    void process(void* buffer, jack_nframes_t nframes, const jackio::CycleTimes& cycle) override;
    void trackClockOffset();
    std::optional<std::int64_t> steadyNsOfSample(std::int64_t sample) const;

    const std::shared_ptr<jackio::JackSession> jack_;
    const std::string from_;

    // Owner's thread.
    std::unique_ptr<jackio::JackPort> port_;
    std::int64_t lastTryNs_ = 0;
    mutable std::mutex problemLock_;  // guards problem_
    std::string problem_;

    // JACK's thread.
    struct DecoderFree {
        void operator()(LTCDecoder* d) const { ltc_decoder_free(d); }
    };
    std::unique_ptr<LTCDecoder, DecoderFree> decoder_;
    std::int64_t samples_ = 0;  // samples decoded so far: libltc's positions
    std::int64_t cycleSample_ = 0;
    double cycleFirstNs_ = 0.0;  // JACK time of the cycle's first sample
    double nsPerSample_ = 0.0;
    jack_nframes_t captureLatency_ = 0;
    std::int64_t jackMinusSteadyNs_ = 0;
    bool haveOffset_ = false;

    HeardFrames heard_;
    std::atomic<float> peak_{0.0f};
};

}  // namespace vq::chase
