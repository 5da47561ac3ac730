#pragma once

#include <jack/jack.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace vq::mtc::testkit {

// A JACK client of its own with one MIDI input, recording every event with its
// absolute frame time. Recording happens on JACK's thread into a fixed array.
class JackMidiCapture {
  public:
    struct Event {
        jack_nframes_t frame = 0;
        // The frame's moment on JACK's clock, in microseconds, from the cycle's
        // times. The frame clock of a dummy driver runs off real time by up to a
        // few percent under load, so spacing in time is read here.
        double usecs = 0;
        std::uint8_t status = 0;
        std::uint8_t data = 0;
    };

    // Check ok() afterwards; `error` says why not.
    JackMidiCapture(const std::string& clientName, std::string& error);
    ~JackMidiCapture();
    JackMidiCapture(const JackMidiCapture&) = delete;
    JackMidiCapture& operator=(const JackMidiCapture&) = delete;

    bool ok() const { return client_ != nullptr; }
    bool connectFrom(const std::string& sourcePort);
    jack_nframes_t sampleRate() const;
    // Frames in each of the server's cycles.
    jack_nframes_t periodFrames() const;
    // JACK's estimate of the frame being processed now.
    jack_nframes_t frameTime() const { return jack_frame_time(client_); }
    // Everything recorded so far.
    std::vector<Event> events() const;
    // Frame times at which this client's own cycles skipped ahead: a server
    // without real-time priority may leave a late client out of a cycle, and
    // what the port carried then never reaches it.
    std::vector<jack_nframes_t> missedCycles() const;
    // JACK's frame estimate when the server reported a late cycle (an xrun),
    // for any client. Told some time after the cycle, on another thread.
    std::vector<jack_nframes_t> xruns() const;

  private:
    static int processThunk(jack_nframes_t nframes, void* self);
    static int xrunThunk(void* self);
    void process(jack_nframes_t nframes);

    static constexpr std::size_t kCapacity = 1 << 16;
    jack_client_t* client_ = nullptr;
    jack_port_t* in_ = nullptr;
    std::array<Event, kCapacity> events_{};
    std::atomic<std::size_t> count_{0};
    std::array<jack_nframes_t, 1024> missed_{};
    std::atomic<std::size_t> missedCount_{0};
    std::array<jack_nframes_t, 1024> xruns_{};
    std::atomic<std::size_t> xrunCount_{0};
    jack_nframes_t nextCycle_ = 0;
    bool started_ = false;
};

}  // namespace vq::mtc::testkit
