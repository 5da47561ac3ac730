#pragma once

#include <jack/jack.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "LtcTestSupport.h"
#include "core/TimecodeText.h"

namespace vq::testing {

// A JACK client of a test's own with one output port, "out", closed with it;
// it notes where a player's first cycle stood on JACK's clock.
class PlayerClient {
  public:
    explicit PlayerClient(const char* name);
    ~PlayerClient();
    PlayerClient(const PlayerClient&) = delete;
    PlayerClient& operator=(const PlayerClient&) = delete;

    jack_client_t* handle() const { return client_; }
    jack_port_t* out() const { return out_; }
    const std::string& error() const { return error_; }
    // Registers "out" of `type` and starts calling `process` with `self`.
    void start(const char* type, JackProcessCallback process, void* self);
    // Notes the cycle under way as the first played (JACK's thread).
    void markFirstCycle();
    jack_time_t firstCycleUsecs() const { return firstUsecs_.load(); }

  private:
    jack_client_t* client_ = nullptr;
    jack_port_t* out_ = nullptr;
    std::string error_;
    std::atomic<jack_time_t> firstUsecs_{0};
};

// A tape machine on the JACK server, a client of its own ("ltc-player:out"):
// LTC made with libltc's encoder, played once from the start, with stretches
// of silence (a cable pulled) where asked. Its frames are placed by sample:
// the tape's first sample went out in the cycle that began at firstCycleUsecs()
// on JACK's clock, which another client of the server sees in the same cycle.
class LtcPlayer {
  public:
    struct Tape {
        TimecodeFields start;
        int fps = 25;
        double seconds = 5.0;
        double speed = 1.0;  // 1.001 runs 0.1 % fast
        // Silent stretches, as [from, to) seconds into the tape.
        std::vector<std::pair<double, double>> silences;
    };

    explicit LtcPlayer(const Tape& tape);

    bool ok() const { return client_.error().empty(); }
    const std::string& error() const { return client_.error(); }
    double sampleRate() const { return sampleRate_; }

    // Starts playing at the next cycle; done() once the tape ran out.
    void play() { playing_.store(true); }
    bool done() const { return played_.load() >= samples_.size(); }

    struct Frame {
        TimecodeFields label;
        std::size_t beginSample = 0;  // into the tape
        bool sounded = true;          // not in a silence
    };
    // Every frame of the tape once played (call after done()).
    std::vector<Frame> frames() const;
    jack_time_t firstCycleUsecs() const { return client_.firstCycleUsecs(); }

  private:
    static int process(jack_nframes_t frames, void* self);

    double sampleRate_ = 0;
    std::vector<float> samples_;
    std::vector<std::size_t> frameStarts_;  // sample index of each frame
    std::vector<TimecodeFields> labels_;
    std::atomic<bool> playing_{false};
    std::atomic<std::size_t> played_{0};
    // Last, so that it stops calling process() before what that reads goes.
    PlayerClient client_{"ltc-player"};
};

// LTC decoded from a capture of another client on the same server, held
// against a tape the player played: from the tape's fifth frame to its last,
// each decoded frame must carry the label the tape played at the decoded
// frame's middle (moved by `offsetFrames`, at 25). `tapeStart` is where the
// tape's first sample stands among the decoded samples.
struct TapeJudgement {
    std::size_t judged = 0;
    std::vector<std::string> wrong;  // "sent over the tape's wanted"
    double worstStartSamples = 0;    // the furthest a judged frame began off the tape's
};
TapeJudgement judgeAgainstTape(const std::vector<DecodedFrame>& decoded, double tapeStart,
                               const std::vector<LtcPlayer::Frame>& tape, double frameSamples,
                               std::int64_t offsetFrames);

}  // namespace vq::testing
