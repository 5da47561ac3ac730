#pragma once

#include <jack/jack.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vq::testing {

// A JACK client of its own that records what arrives on its input port, for
// checking an output from outside the process's shared client. The JACK thread
// writes into storage sized at construction; one reader takes samples out.
class JackCapture {
  public:
    // Where one cycle's samples sit in time: JACK's frame-to-time mapping of
    // the cycle, and CLOCK_REALTIME − JACK time read on the cycle's thread.
    struct Cycle {
        std::uint64_t firstSample = 0;  // index in the recorded stream
        jack_nframes_t frames = 0;
        jack_time_t firstUsecs = 0;
        jack_time_t nextUsecs = 0;
        std::int64_t wallMinusJackNs = 0;
    };

    // `seconds` of room at the server's rate; the client is "ltc-capture".
    explicit JackCapture(double seconds);
    ~JackCapture();
    JackCapture(const JackCapture&) = delete;
    JackCapture& operator=(const JackCapture&) = delete;

    bool ok() const { return client_ != nullptr; }
    const std::string& error() const { return error_; }
    double sampleRate() const;
    bool connectFrom(const std::string& sourcePort);

    // Moves what has arrived since the last call to the end of `out`.
    void take(std::vector<float>& out);
    std::uint64_t received() const { return written_.load(); }
    // Moves the cycles recorded since the last call to the end of `out`.
    void takeCycles(std::vector<Cycle>& out);
    // Samples lost because the reader fell behind by more than the storage.
    std::uint64_t overflows() const { return overflows_.load(); }
    // Cycles the server reported as late (xruns), for any client.
    std::uint64_t xruns() const { return xruns_.load(); }
    // When the first of those were reported (jack_get_time(), us), as many as
    // the room for them holds.
    std::vector<jack_time_t> xrunTimes() const;

  private:
    static int process(jack_nframes_t frames, void* self);
    static int xrun(void* self);

    jack_client_t* client_ = nullptr;
    jack_port_t* in_ = nullptr;
    std::string error_;
    std::vector<float> ring_;
    std::vector<Cycle> cycles_;  // a ring as the samples'
    std::atomic<std::uint64_t> cyclesWritten_{0};
    std::atomic<std::uint64_t> cyclesRead_{0};
    std::atomic<std::uint64_t> written_{0};
    std::atomic<std::uint64_t> read_{0};
    std::atomic<std::uint64_t> overflows_{0};
    std::atomic<std::uint64_t> xruns_{0};
    std::vector<jack_time_t> xrunTimes_ = std::vector<jack_time_t>(4096);
    std::atomic<std::size_t> xrunTimesWritten_{0};
};

}  // namespace vq::testing
