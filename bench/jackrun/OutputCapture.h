#pragma once

#include <jack/jack.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "CycleLog.h"

namespace vq::bench {

// A JACK client of its own that records what the program plays: an audio
// input (for ltc_out) and a MIDI input (for mtc_out, its quarter frames placed
// on the steady clock), into storage sized before the run; and the server's
// xruns while recording.
class OutputCapture {
  public:
    // More work for each recorded cycle, on JACK's thread, after the recording.
    // It outlives the capture (a member declared before it, say).
    class CycleHook {
      public:
        virtual void cycle(jack_nframes_t n) = 0;

      protected:
        ~CycleHook() = default;
    };

    struct Piece {
        std::int64_t steadyNs;
        std::uint8_t data;
    };

    OutputCapture(const char* clientName, double seconds, jack_nframes_t sampleRate,
                  CycleHook* hook = nullptr);
    ~OutputCapture();
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;

    bool ok() const { return client_ != nullptr; }
    bool connect(const std::string& from, bool audio);
    void record(bool on) { recording_.store(on); }

    // After recording.
    std::vector<float> audio() const;
    const CycleLog& cycles() const { return cycles_; }
    std::vector<Piece> pieces() const;
    std::vector<std::int64_t> xrunSteadyNs() const;
    std::size_t xruns() const { return xrunCount_.load(); }

  private:
    static int processThunk(jack_nframes_t n, void* self);
    static int xrunThunk(void* self);
    void process(jack_nframes_t n);

    std::vector<float> audio_;
    std::atomic<std::size_t> samples_{0};
    CycleLog cycles_;
    CycleHook* const hook_;
    std::vector<Piece> pieces_;
    std::atomic<std::size_t> pieceCount_{0};
    std::vector<std::int64_t> xrunNs_;
    std::atomic<std::size_t> xrunCount_{0};
    std::atomic<bool> recording_{false};
    jack_client_t* client_ = nullptr;
    jack_port_t* audioIn_ = nullptr;
    jack_port_t* midiIn_ = nullptr;
};

}  // namespace vq::bench
