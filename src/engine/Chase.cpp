#include "engine/Chase.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vq::engine {
namespace {

// A frame that follows the last one within this many frame periods of its
// expected start belongs to the run (speed changes of a few percent and a
// sound card's jitter stay well inside).
constexpr double kEarliestPeriods = 0.5;
constexpr double kLatestPeriods = 1.6;
// A source is lost once no frame has begun for this many frame periods: MTC
// tells of two frames at a time, the second almost two frames after it began,
// and the engine takes them at its next tick.
constexpr double kLostPeriods = 5.0;
// How far (as a log ratio) a run's mean period may stand off a rate already
// known and keep it: below the 4 % between 24 and 25.
constexpr double kKnownRateMiss = 0.03;
// The slowest rate's period, used until a rate is known.
constexpr double kSlowestPeriodSeconds = 1001.0 / 24000.0;

// b − a in seconds, in doubles: instants from a source are not trusted to be
// near each other, nor near now.
double secondsBetween(std::int64_t a, std::int64_t b) {
    return (static_cast<double>(b) - static_cast<double>(a)) / 1e9;
}

double periodOf(const FrameRate& rate) {
    return 1.0 / rate.rate;
}

}  // namespace

std::string chaseSettingsProblem(const ChaseSettings& settings) {
    if (settings.lockFrames < 1 || settings.lockFrames > kMaxLockFrames) {
        return "the lock count is 1 to " + std::to_string(kMaxLockFrames) + " frames";
    }
    if (!std::isfinite(settings.freewheelSeconds) || settings.freewheelSeconds < 0.0 ||
        settings.freewheelSeconds > kMaxFreewheelSeconds) {
        return "the freewheel time is 0 to 30 seconds";
    }
    return {};
}

const char* chaseAfterName(ChaseAfter after) {
    return after == ChaseAfter::Run ? "run" : "stop";
}

std::optional<ChaseAfter> chaseAfterNamed(std::string_view name) {
    if (name == "stop") {
        return ChaseAfter::Stop;
    }
    if (name == "run") {
        return ChaseAfter::Run;
    }
    return std::nullopt;
}

const FrameRate& detectFrameRate(double periodSeconds, bool dropFrame, int highestFrame,
                                 const FrameRate* named) {
    if (named != nullptr) {
        return *named;
    }
    const FrameRate* best = nullptr;
    double bestMiss = 0.0;
    for (const FrameRate& r : frameRates()) {
        if (r.dropFrame != (dropFrame && r.nominal == 30) || highestFrame >= r.nominal) {
            continue;
        }
        if (r.dropFrame && r.tag != frameRateNamed("29.97df")->tag) {
            continue;  // drop-frame counting runs at 29.97 but for rare studio setups
        }
        const double miss = std::fabs(std::log(periodSeconds * r.rate));
        if (best == nullptr || miss < bestMiss) {
            best = &r;
            bestMiss = miss;
        }
    }
    return best != nullptr ? *best : frameRateForTag(kDefaultFrameRateTag);
}

Chase::Chase(ChaseSettings settings) : settings_(std::move(settings)) {}

void Chase::preferRate(const FrameRate& rate) {
    preferred_ = &rate;
}

double Chase::freewheelSeconds(std::int64_t nowNs) const {
    if (!following_ || state_ == ChaseState::Locked) {
        return 0.0;
    }
    return std::max(0.0, secondsBetween(lastGoodEndNs_, nowNs));
}

std::optional<TimecodeFields> Chase::lastLabel() const {
    if (runLength_ == 0 && state_ == ChaseState::NoSignal) {
        return std::nullopt;
    }
    return last_.label;
}

std::int64_t Chase::periodNs() const {
    const double period = rate_ != nullptr ? periodOf(*rate_) : kSlowestPeriodSeconds;
    return std::llround(period / std::max(std::fabs(speed_), 0.01) * 1e9);
}

// The rate the run so far points to: the source's own word, else the mean
// period of its frames (at the speed the source measured, if it did). A rate
// already known (the last lock's, then the transport's) stands while the frames
// allow it: a few frames' instants on a loaded machine cannot tell 24 from 25,
// nor can any speed tell 30 from 29.97.
const FrameRate& Chase::runRate(const SourceFrame& frame, int frames) const {
    if (frame.rate != nullptr) {
        return namedRate(*frame.rate);
    }
    const double seconds =
        frame.lengthSeconds > 0.0
            ? frame.lengthSeconds
            : secondsBetween(first_.beginNs, frame.beginNs) / std::max(frames, 1);
    const double period = std::fabs(seconds) * (frame.speed ? std::fabs(*frame.speed) : 1.0);
    const int highest = std::max<int>(highestFrame_, frame.label.frames);
    for (const FrameRate* known : {rate_, preferred_}) {
        if (known != nullptr && highest < known->nominal &&
            known->dropFrame == (frame.dropFrame && known->nominal == 30) &&
            std::fabs(std::log(period * known->rate)) < kKnownRateMiss) {
            return *known;
        }
    }
    return detectFrameRate(period, frame.dropFrame, highest, nullptr);
}

// A rate a source names counts its labels, not always its pace (MTC's 30
// stands for 29.97 too): the transport's twin of it, when it runs at one.
const FrameRate& Chase::namedRate(const FrameRate& named) const {
    const FrameRate* twin = preferred_;
    return twin != nullptr && twin->nominal == named.nominal && twin->dropFrame == named.dropFrame
               ? *twin
               : named;
}

bool Chase::continues(const SourceFrame& frame) const {
    if (runLength_ == 0) {
        return false;
    }
    const FrameRate& rate = runLength_ == 1 ? runRate(frame, 1) : *rate_;
    int direction = 0;
    if (nextLabel(last_.label, rate) == frame.label) {
        direction = 1;
    } else if (nextLabel(frame.label, rate) == last_.label) {
        direction = -1;
    }
    if (direction == 0 || (runLength_ > 1 && direction != direction_)) {
        return false;
    }
    const double scale = frame.speed ? std::max(std::fabs(*frame.speed), 0.01) : 1.0;
    const double periods = secondsBetween(last_.beginNs, frame.beginNs) * scale / periodOf(rate);
    return periods >= kEarliestPeriods && periods <= kLatestPeriods;
}

void Chase::startRun(const SourceFrame& frame) {
    runLength_ = 1;
    direction_ = 1;
    highestFrame_ = frame.label.frames;
    first_ = frame;
    last_ = frame;
    instants_.fill(frame.beginNs);
    if (frame.rate != nullptr) {
        rate_ = &namedRate(*frame.rate);
    }
}

void Chase::extendRun(const SourceFrame& frame) {
    const FrameRate& rate = runLength_ == 1 ? runRate(frame, 1) : *rate_;
    direction_ = nextLabel(last_.label, rate) == frame.label ? 1 : -1;
    ++runLength_;
    highestFrame_ = std::max<int>(highestFrame_, frame.label.frames);
    last_ = frame;
    instants_[static_cast<std::size_t>(runLength_ - 1) % instants_.size()] = frame.beginNs;
    // The rate stands once the transport follows: a rate read again from
    // jittered instants must not recount a position that is hours in.
    if (state_ != ChaseState::Locked) {
        rate_ = &runRate(frame, runLength_ - 1);
    }
}

// Frames per frame period over the last second or so of the run: the source's
// own measure when it has one.
double Chase::measuredSpeed(const SourceFrame& frame) const {
    if (frame.speed) {
        return *frame.speed;
    }
    const int span = std::min<int>(runLength_ - 1, static_cast<int>(instants_.size()) - 1);
    if (span < 1 || rate_ == nullptr) {
        return direction_;
    }
    const std::int64_t earlier =
        instants_[static_cast<std::size_t>(runLength_ - 1 - span) % instants_.size()];
    const double seconds = secondsBetween(earlier, frame.beginNs);
    if (seconds <= 0.0) {
        return direction_;
    }
    return direction_ * span * periodOf(*rate_) / seconds;
}

// Where the transport stands as the frame begins: the start of its label (the
// end, played backwards), with the source's offset.
double Chase::frameSeconds(const SourceFrame& frame) const {
    const FrameRate& rate = *rate_;
    const std::int64_t day = TimeSource::labelsPerDay(rate);
    std::int64_t count = frameOfLabel(frame.label, rate) + settings_.offset.frames(rate);
    count = ((count % day) + day) % day;
    if (direction_ < 0) {
        ++count;
    }
    return static_cast<double>(count) / rate.rate;
}

ChaseStep Chase::frame(const SourceFrame& frame) {
    if (continues(frame)) {
        extendRun(frame);
    } else {
        if (state_ == ChaseState::Locked) {
            state_ = ChaseState::Locking;  // a jump: run on until it is counted in
        }
        startRun(frame);
        if (rate_ == nullptr) {
            // A lone frame has no period to tell its rate by: the transport's
            // counts it until the next one comes.
            rate_ = preferred_ != nullptr ? preferred_
                                          : &detectFrameRate(kSlowestPeriodSeconds, frame.dropFrame,
                                                             frame.label.frames, nullptr);
        }
    }
    if (runLength_ < settings_.lockFrames) {
        if (state_ == ChaseState::NoSignal || state_ == ChaseState::Freewheel) {
            state_ = ChaseState::Locking;
        }
        return {};
    }
    state_ = ChaseState::Locked;
    following_ = true;
    speed_ = measuredSpeed(frame);
    lastGoodEndNs_ = frame.beginNs + periodNs();
    return {ChaseStep::Kind::Follow, frameSeconds(frame), frame.beginNs, speed_};
}

ChaseStep Chase::poll(std::int64_t nowNs) {
    if (runLength_ > 0 && secondsBetween(last_.beginNs, nowNs) >
                              kLostPeriods * static_cast<double>(periodNs()) / 1e9) {
        runLength_ = 0;
        state_ = following_ ? ChaseState::Freewheel : ChaseState::NoSignal;
    }
    // While frames are heard again and counted in, the source is not lost:
    // the time runs out only while nothing is heard.
    if (!following_ || state_ != ChaseState::Freewheel ||
        secondsBetween(lastGoodEndNs_, nowNs) < settings_.freewheelSeconds) {
        return {};
    }
    following_ = false;
    state_ = ChaseState::NoSignal;
    speed_ = 1.0;
    return {settings_.after == ChaseAfter::Stop ? ChaseStep::Kind::Stop : ChaseStep::Kind::RunFree};
}

std::string Chase::statusText(std::int64_t nowNs) const {
    if (state_ == ChaseState::Locked && rate_ != nullptr) {
        return "locked " + std::string(rate_->name);
    }
    if (following_) {
        char text[32];
        std::snprintf(text, sizeof text, "freewheel %.1f s", freewheelSeconds(nowNs));
        return text;
    }
    return state_ == ChaseState::Locking ? "locking" : "no signal";
}

}  // namespace vq::engine
