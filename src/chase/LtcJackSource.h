#pragma once

#include <ltc.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "chase/JackInputSource.h"

namespace vq::chase {

// LTC read from the JACK input port "ltc_in" and decoded with libltc on
// JACK's thread. Each frame is placed on the steady clock at the sample it
// began on, less the port's capture latency, and carries its own length in
// samples; reverse play and speed follow from the labels and their instants.
class LtcJackSource final : public JackInputSource {
  public:
    LtcJackSource(std::shared_ptr<jackio::JackSession> jack, std::string from);
    ~LtcJackSource() override;

    std::optional<double> levelDb() const override;

    static constexpr const char* kPortName = "ltc_in";

  private:
    void prepare(const jackio::JackPort& port) override;
    void process(void* buffer, jack_nframes_t nframes, const jackio::CycleTimes& cycle) override;

    // JACK's thread.
    struct DecoderFree {
        void operator()(LTCDecoder* d) const { ltc_decoder_free(d); }
    };
    std::unique_ptr<LTCDecoder, DecoderFree> decoder_;
    std::int64_t samples_ = 0;  // samples decoded so far: libltc's positions

    std::atomic<float> peak_{0.0f};
};

}  // namespace vq::chase
