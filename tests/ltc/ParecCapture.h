#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vq::testing {

// Records a PulseAudio source (a sink's monitor) with the server's own
// recording tool, parec, as mono 32-bit float: an outside judge of what the
// server played.
class ParecCapture {
  public:
    ParecCapture(const std::string& source, int sampleRate);
    ~ParecCapture();
    ParecCapture(const ParecCapture&) = delete;
    ParecCapture& operator=(const ParecCapture&) = delete;

    bool ok() const { return pid_ > 0; }
    int sampleRate() const { return sampleRate_; }
    // Moves what has arrived since the last call to the end of `out`.
    void take(std::vector<float>& out);
    // Records `seconds` more (after what is already waiting) and returns it
    // all; shorter when parec ends (its server went away).
    std::vector<float> record(double seconds);

  private:
    void read();

    int sampleRate_;
    pid_t pid_ = -1;
    int fd_ = -1;
    std::mutex samplesLock_;  // guards samples_, ended_
    std::vector<float> samples_;
    bool ended_ = false;
    std::thread reader_;
};

// A PulseAudio server of a test's own (one null sink "vq_private" at 48000 Hz
// on a socket of its own), which the test can take away and bring back to see
// how outputs behave. While it lives, PULSE_SERVER points new clients at it.
class PrivatePulseServer {
  public:
    explicit PrivatePulseServer(const std::string& name);
    ~PrivatePulseServer();
    PrivatePulseServer(const PrivatePulseServer&) = delete;
    PrivatePulseServer& operator=(const PrivatePulseServer&) = delete;

    bool ready() const { return ready_; }
    void stop();
    void start();

  private:
    std::string socket_;
    std::string oldServer_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

}  // namespace vq::testing
