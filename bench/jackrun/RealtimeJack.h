#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace vq::bench {

// A JACK server of the run's own with real-time scheduling (dummy driver), so
// that the audio clock does not wait on whatever else this shared machine
// runs. Clients of this process opened afterwards reach it by default.
class RealtimeJack {
  public:
    RealtimeJack(std::string name, std::uint32_t sampleRate, std::uint32_t period);
    ~RealtimeJack();
    RealtimeJack(const RealtimeJack&) = delete;
    RealtimeJack& operator=(const RealtimeJack&) = delete;
    bool ready() const { return pid_ > 0 && ready_; }

  private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

}  // namespace vq::bench
