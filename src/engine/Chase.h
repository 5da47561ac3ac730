#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "core/FrameRate.h"
#include "core/TimeSource.h"
#include "core/TimecodeText.h"

namespace vq::engine {

// A frame as a source decoded it.
struct SourceFrame {
    TimecodeFields label;
    std::int64_t beginNs = 0;  // steady clock: when the frame began arriving
    // The rate the source names (MTC's rate code, Art-Net's type), if it names one.
    const FrameRate* rate = nullptr;
    bool dropFrame = false;  // the source flags drop-frame counting (LTC's bit)
    // How long the frame lasted as the source measured it (LTC: its samples),
    // 0 when it cannot say; the rate is read from it rather than from the
    // instants, which a late audio cycle moves.
    double lengthSeconds = 0.0;
    // As the source measured it (negative in reverse), if it did; otherwise
    // it is taken from the frames' instants.
    std::optional<double> speed;
};

// What the transport does once a lost source's freewheel time is over.
enum class ChaseAfter { Stop, Run };

struct ChaseSettings {
    int lockFrames = 3;             // consecutive valid frames before following
    double freewheelSeconds = 1.0;  // how long a lost source is run on at its last speed
    ChaseAfter after = ChaseAfter::Stop;
    TimecodeOffset offset;  // added to the source's labels
    friend bool operator==(const ChaseSettings&, const ChaseSettings&) = default;
};

inline constexpr int kMaxLockFrames = 100;
inline constexpr double kMaxFreewheelSeconds = 30.0;
// Empty when the settings can be used, otherwise what is wrong.
std::string chaseSettingsProblem(const ChaseSettings& settings);

// "stop", "run".
const char* chaseAfterName(ChaseAfter after);
std::optional<ChaseAfter> chaseAfterNamed(std::string_view name);

enum class ChaseState {
    NoSignal,   // nothing heard, or lost for longer than the freewheel time
    Locking,    // valid frames counted towards the lock (the transport runs on meanwhile)
    Locked,     // the transport follows the source
    Freewheel,  // lost while locked: the transport runs on at the last speed
};

// The rate of frames that come one `periodSeconds` apart: 23.976, 24, 25,
// 29.97 or 30, drop-frame at 30 when the source flags it; a rate the source
// names wins, and a frames field beyond 23 or 24 rules the slower out.
const FrameRate& detectFrameRate(double periodSeconds, bool dropFrame, int highestFrame,
                                 const FrameRate* named);

// What the transport is to do, as Chase decides it.
struct ChaseStep {
    enum class Kind { None, Follow, Stop, RunFree };
    Kind kind = Kind::None;
    // Follow: the transport stood at `seconds` at the steady moment `steadyNs`
    // and runs on at `speed`. RunFree: on from where it is, at speed 1.
    double seconds = 0.0;
    std::int64_t steadyNs = 0;
    double speed = 1.0;
};

// Lock, freewheel and relock: no I/O and no clock of its own, so that it runs
// the same in virtual time. Frames from the source go to frame(); poll() is
// called now and then (the engine's tick) to notice a source that went quiet.
//
// A frame is valid when it is the label after (or, in reverse, before) the
// previous one and began about a frame later. After lockFrames valid frames
// in a row the transport follows: each frame places the transport's position
// at the frame's start on its instant, at the measured speed, so the outputs'
// frames turn over with the incoming ones. A frame that breaks the run (a jump,
// a gap) starts a new count while the transport runs on; it jumps only once the
// new place has been counted in.
class Chase {
  public:
    explicit Chase(ChaseSettings settings = {});

    const ChaseSettings& settings() const { return settings_; }
    // The rate the transport runs at, kept when the frames cannot tell it from
    // its 1000/1001 twin.
    void preferRate(const FrameRate& rate);
    ChaseState state() const { return state_; }
    // The rate detected while locked or freewheeling, else null.
    const FrameRate* rate() const { return state_ == ChaseState::NoSignal ? nullptr : rate_; }
    // Seconds since the last frame ended, while freewheeling.
    double freewheelSeconds(std::int64_t nowNs) const;
    // The last label heard (offset not applied).
    std::optional<TimecodeFields> lastLabel() const;

    ChaseStep frame(const SourceFrame& frame);
    ChaseStep poll(std::int64_t nowNs);

    // "locked 25", "freewheel 0.6 s", "locking", "no signal".
    std::string statusText(std::int64_t nowNs) const;

  private:
    const FrameRate& runRate(const SourceFrame& frame, int frames) const;
    const FrameRate& namedRate(const FrameRate& named) const;
    bool continues(const SourceFrame& frame) const;
    void startRun(const SourceFrame& frame);
    void extendRun(const SourceFrame& frame);
    double measuredSpeed(const SourceFrame& frame) const;
    double frameSeconds(const SourceFrame& frame) const;
    std::int64_t periodNs() const;

    ChaseSettings settings_;
    ChaseState state_ = ChaseState::NoSignal;
    bool following_ = false;  // the transport has followed since the last loss ran out
    const FrameRate* rate_ = nullptr;
    const FrameRate* preferred_ = nullptr;

    // The run of valid frames in progress.
    int runLength_ = 0;
    int direction_ = 1;
    int highestFrame_ = 0;
    SourceFrame first_;
    SourceFrame last_;
    std::array<std::int64_t, 32> instants_{};  // the run's last frame starts, a ring
    double speed_ = 1.0;
    std::int64_t lastGoodEndNs_ = 0;  // when the last followed frame ended
};

}  // namespace vq::engine
