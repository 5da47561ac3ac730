#pragma once

#include <jack/jack.h>
#include <ltc.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "CycleLog.h"

namespace vq::bench {

// The input to follow: LTC made by libltc's encoder on a JACK client of its
// own ("vq-bench-ltc-gen:ltc"), its frames `speed` times as fast as the
// nominal rate. Silent for `leadSeconds` once started, then frames from
// `startLabel` on; every `dropoutEvery` seconds of signal (the first half-way
// through) it falls silent for `dropoutSeconds` while its timecode runs on, as
// a cable pulled and put back would. Each frame's first sample is noted.
class LtcGenerator {
  public:
    struct Settings {
        double fps = 25;
        double speed = 1.0005;
        SMPTETimecode startLabel{};
        double leadSeconds = 1.0;
        double dropoutEvery = 60.0;
        double dropoutSeconds = 0.5;
        double volumeDbfs = -10.0;
    };
    struct Frame {
        std::uint64_t firstSample;  // counted from the first cycle after start()
        bool duringDropout;         // began while the signal was silent
    };

    LtcGenerator(Settings settings, double seconds, jack_nframes_t sampleRate);
    ~LtcGenerator();
    LtcGenerator(const LtcGenerator&) = delete;
    LtcGenerator& operator=(const LtcGenerator&) = delete;

    bool ok() const { return client_ != nullptr; }
    const char* portName() const { return "vq-bench-ltc-gen:ltc"; }
    void start() { running_.store(true); }
    void stop() { running_.store(false); }

    // After stop(): frame k carries startLabel + k frames.
    std::vector<Frame> frames() const;
    const CycleLog& cycles() const { return cycles_; }
    // The dropouts' first and last sample (exclusive).
    std::vector<std::pair<std::uint64_t, std::uint64_t>> dropouts() const;
    std::uint64_t signalStart() const { return signalStart_; }

  private:
    static int processThunk(jack_nframes_t n, void* self);
    void process(jack_nframes_t n);
    bool silentAt(std::uint64_t sample) const;

    const Settings settings_;
    const jack_nframes_t sampleRate_;
    const std::uint64_t signalStart_;
    const std::uint64_t dropoutEvery_;
    const std::uint64_t dropoutLength_;
    LTCEncoder* encoder_ = nullptr;
    std::vector<ltcsnd_sample_t> pending_;  // the frame being played out
    std::size_t pendingSize_ = 0;
    std::size_t pendingAt_ = 0;
    std::uint64_t sample_ = 0;  // JACK's thread
    std::atomic<std::uint64_t> played_{0};
    std::vector<Frame> frames_;
    std::atomic<std::size_t> frameCount_{0};
    CycleLog cycles_;
    std::atomic<bool> running_{false};
    jack_client_t* client_ = nullptr;
    jack_port_t* out_ = nullptr;
};

}  // namespace vq::bench
