#pragma once

#include <memory>
#include <string>

#include "chase/JackInputSource.h"
#include "chase/MtcReader.h"

namespace vq::chase {

// MIDI Time Code read from the JACK MIDI input port "mtc_in" on JACK's
// thread, each message placed on the steady clock at the frame JACK gives
// it within its cycle.
class MtcJackSource final : public JackInputSource {
  public:
    MtcJackSource(std::shared_ptr<jackio::JackSession> jack, std::string from);
    ~MtcJackSource() override;

    static constexpr const char* kPortName = "mtc_in";

  private:
    void prepare(const jackio::JackPort& port) override;
    void process(void* buffer, jack_nframes_t nframes, const jackio::CycleTimes& cycle) override;

    // JACK's thread.
    MtcReader reader_;
    std::int64_t frames_ = 0;  // audio frames the port has run for
};

}  // namespace vq::chase
