#pragma once

#include <sys/types.h>

#include <cstdint>

namespace vq::bench {

// A JACK server of the run's own (dummy driver) with real-time scheduling, so
// that the audio clock does not wait on whatever else this shared machine
// runs. Clients made after it reach it by default (JACK_DEFAULT_SERVER);
// stopped and waited for when it goes.
class RealtimeJack {
  public:
    RealtimeJack(const char* name, std::uint32_t sampleRate, std::uint32_t period);
    ~RealtimeJack();
    RealtimeJack(const RealtimeJack&) = delete;
    RealtimeJack& operator=(const RealtimeJack&) = delete;
    bool ready() const { return pid_ > 0 && ready_; }

  private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

}  // namespace vq::bench
