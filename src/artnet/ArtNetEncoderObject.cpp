#include "artnet/ArtNetEncoderObject.h"

#include <cmath>
#include <system_error>
#include <vector>

#include "core/ClockFollower.h"
#include "core/TimecodeText.h"
#include "log/Log.h"
#include "pacing/SteadyClock.h"

namespace vq {
namespace {

// After a longer stall (suspend, debugger) the missed frames are counted
// without being sent rather than flooding receivers with stale time.
constexpr std::int64_t kCatchUpLimitNs = 1'000'000'000;

// How often a loop without a socket tries to open one again: soon enough that
// an interface coming up is used within about a second, rare enough to cost
// nothing.
constexpr std::int64_t kReopenIntervalNs = 1'000'000'000;

double frameNs(const FrameRate& rate) {
    return 1e9 / rate.rate;
}

// The frame in the low 56 bits (two's complement), the rate's tag above.
constexpr int kTagShift = 56;

}  // namespace

std::uint64_t ArtNetEncoderObject::Position::pack() const {
    return (static_cast<std::uint64_t>(rateTag) << kTagShift) |
           (static_cast<std::uint64_t>(frame) & ((std::uint64_t{1} << kTagShift) - 1));
}

ArtNetEncoderObject::Position ArtNetEncoderObject::Position::unpack(std::uint64_t word) {
    return {static_cast<std::int64_t>(word << (64 - kTagShift)) >> (64 - kTagShift),
            static_cast<std::int32_t>(word >> kTagShift)};
}

class ArtNetEncoderObject::FreeRunSteps final : public pacing::PacedSteps {
  public:
    explicit FreeRunSteps(ArtNetEncoderObject& encoder)
        : encoder_(encoder),
          running_(&Position::unpack(encoder.position_.load()).rate()),
          anchorNs_(pacing::steadyNowNs()),
          lastOpenTryNs_(anchorNs_) {}

    std::int64_t firstDueNs() override { return anchorNs_; }

    Claim claim(std::int64_t dueNs) override {
        paused_ = encoder_.isPaused();
        word_ = encoder_.position_.load();
        const Position at = Position::unpack(word_);
        if (&at.rate() != running_) {
            // A new rate spaces frames anew from this one on.
            anchorNs_ = dueNs;
            count_ = 0;
            running_ = &at.rate();
        }
        const std::int64_t lateNs = pacing::steadyNowNs() - dueNs;  // after a stall
        if (lateNs > kCatchUpLimitNs) {
            const auto missed =
                static_cast<std::int64_t>(static_cast<double>(lateNs) / frameNs(*running_));
            count_ += missed;
            step(missed);
            return {false, nextDueNs()};
        }
        packet_ = artnet::artTimeCodePacket(
            labelOfFrame(encoder_.timeSource().offsetWithinDay(at.frame, *running_), *running_),
            artnet::timecodeType(*running_));
        ++count_;
        return {true, nextDueNs()};
    }

    void fire(std::int64_t dueNs) override {
        if (!encoder_.isPlaying()) {
            return;  // a stop that came during the last moments sends nothing more
        }
        encoder_.sendPacket(packet_, dueNs, lastOpenTryNs_);
        step(1);
    }

  private:
    // Moves the claimed position on, unless paused; a seek or a rate change
    // that landed meanwhile wins over the step.
    void step(std::int64_t frames) {
        if (!paused_) {
            const Position at = Position::unpack(word_);
            encoder_.position_.compare_exchange_strong(
                word_, Position{at.frame + frames, at.rateTag}.pack());
        }
    }

    // The moment of frame count_ since the anchor.
    std::int64_t nextDueNs() const {
        return anchorNs_ + std::llround(static_cast<double>(count_) * frameNs(*running_));
    }

    ArtNetEncoderObject& encoder_;
    const FrameRate* running_;
    std::int64_t anchorNs_;
    std::int64_t count_ = 0;  // frames since the anchor
    std::int64_t lastOpenTryNs_;
    // What the claimed frame sends, the position it was read from, and
    // whether it steps that position.
    artnet::ArtTimeCodePacket packet_{};
    std::uint64_t word_ = 0;
    bool paused_ = false;
};

class ArtNetEncoderObject::TimeOfDaySteps final : public pacing::PacedSteps {
  public:
    explicit TimeOfDaySteps(ArtNetEncoderObject& encoder)
        : encoder_(encoder),
          source_(encoder.timeSource()),
          clock_(source_.clock()),
          rate_(&encoder.frameRate()),
          lastOpenTryNs_(clock_.steadyNs()) {
        follower_.update(wallMinusSteadyNs(clock_), clock_.steadyNs(), frameNs());
        next_ = firstAhead();
    }

    std::int64_t firstDueNs() override { return follower_.toReference(next_.beginNs); }

    Claim claim(std::int64_t dueNs) override {
        const bool stepped =
            follower_.update(wallMinusSteadyNs(clock_), clock_.steadyNs(), frameNs());
        if (stepped || &encoder_.frameRate() != rate_ ||
            pacing::steadyNowNs() - dueNs > kCatchUpLimitNs) {
            rate_ = &encoder_.frameRate();
            next_ = firstAhead();
            return {false, follower_.toReference(next_.beginNs)};
        }
        packet_ = artnet::artTimeCodePacket(source_.labelOf(next_.frame, *rate_),
                                            artnet::timecodeType(*rate_));
        next_ = source_.nextDayFrame(next_, *rate_);
        return {true, follower_.toReference(next_.beginNs)};
    }

    void fire(std::int64_t dueNs) override {
        if (encoder_.isPlaying()) {
            encoder_.sendPacket(packet_, dueNs, lastOpenTryNs_);
        }
    }

  private:
    std::int64_t frameNs() const { return static_cast<std::int64_t>(1e9 / rate_->rate); }
    TimeSource::DayFrame firstAhead() const {
        return source_.nextDayFrame(source_.dayFrameAt(follower_.toWall(clock_.steadyNs()), *rate_),
                                    *rate_);
    }

    ArtNetEncoderObject& encoder_;
    const TimeSource& source_;
    const WallClock& clock_;
    const FrameRate* rate_;
    ClockFollower follower_;
    TimeSource::DayFrame next_{};
    std::int64_t lastOpenTryNs_;
    artnet::ArtTimeCodePacket packet_{};  // the claimed frame's
};

ArtNetEncoderObject::ArtNetEncoderObject(artnet::ArtNetSettings settings,
                                         artnet::SendObserver* observer)
    : settings_(std::move(settings)),
      observer_(observer),
      position_(Position{0, kDefaultFrameRateTag}.pack()) {}

ArtNetEncoderObject::~ArtNetEncoderObject() {
    stop();
}

void ArtNetEncoderObject::openSocket() {
    if (!reopenSocket()) {
        // Once, not at every Start: the status keeps saying it meanwhile.
        std::lock_guard<std::mutex> lock(socketStateLock_);
        if (openProblem_ != saidProblem_) {
            log::warning(log::lcArtNet, "Art-Net is not sent: " + openProblem_);
            saidProblem_ = openProblem_;
        }
    }
}

// Allocates (interface list, texts): called from the loop only while it has no
// socket, so no packet's timing depends on it. Quiet: the status says why.
bool ArtNetEncoderObject::reopenSocket() {
    const std::vector<artnet::Ipv4Interface> interfaces = artnet::ipv4Interfaces();
    std::lock_guard<std::mutex> lock(socketStateLock_);
    openProblem_ = socket_.open(settings_, interfaces);
    sendError_.store(0);
    if (openProblem_.empty()) {
        saidProblem_.clear();  // gone: said again should it come back
    }
    return openProblem_.empty();
}

void ArtNetEncoderObject::start() {
    TimecodeEncoder::start();  // runs our stop, which ends a loop still running
    openSocket();
    if (followsWallClock()) {
        steps_ = std::make_unique<TimeOfDaySteps>(*this);
    } else {
        steps_ = std::make_unique<FreeRunSteps>(*this);
    }
    loop_.start(*steps_);
}

void ArtNetEncoderObject::stop() {
    TimecodeEncoder::stop();
    if (steps_ == nullptr) {
        return;
    }
    loop_.stop();
    steps_.reset();
    std::lock_guard<std::mutex> lock(socketStateLock_);
    socket_.close();
}

// Called by whichever of the loop's threads fires the frame, one at a time.
void ArtNetEncoderObject::sendPacket(const artnet::ArtTimeCodePacket& packet, std::int64_t dueNs,
                                     std::int64_t& lastOpenTryNs) {
    if (!socket_.isOpen() && dueNs - lastOpenTryNs >= kReopenIntervalNs) {
        lastOpenTryNs = dueNs;
        reopenSocket();
    }
    const std::int64_t handOverNs = pacing::steadyNowNs();
    if (socket_.isOpen()) {
        const boost::system::error_code ec = socket_.send(packet);
        sendError_.store(ec ? ec.value() : 0);
        if (!ec) {
            packetsSent_.fetch_add(1);
        }
    }
    if (observer_ != nullptr) {
        observer_->sent(dueNs, handOverNs, packet);
    }
}

void ArtNetEncoderObject::setFrameRate(const FrameRate& rate) {
    // The same moment, counted at the new rate from the next frame on (a step
    // the loop takes meanwhile is kept); converted first, so that those told
    // of the new rate read the position at it. Also while the wall clock
    // decides, so that the position's rate is the encoder's when it runs free
    // again.
    const FrameRate& next = frameRateForTag(rate.tag);
    std::uint64_t word = position_.load();
    for (;;) {
        const Position at = Position::unpack(word);
        const double seconds = static_cast<double>(at.frame) / at.rate().rate;
        if (position_.compare_exchange_weak(word,
                                            Position{frameAt(seconds, next), next.tag}.pack())) {
            break;
        }
    }
    TimecodeEncoder::setFrameRate(next);
}

double ArtNetEncoderObject::currentTimeSeconds() const {
    if (followsWallClock()) {
        // The position runs free only; on the wall clock the source tells.
        return sumFields(timeOfDayLabelNow(), frameRate());
    }
    const Position at = Position::unpack(position_.load());
    return static_cast<double>(at.frame) / at.rate().rate;
}

void ArtNetEncoderObject::setCurrentTimeSeconds(double seconds) {
    if (followsWallClock()) {
        return;  // the wall clock decides
    }
    const FrameRate& rate = frameRate();
    position_.store(Position{frameAt(seconds, rate), rate.tag}.pack());
}

std::optional<std::string> ArtNetEncoderObject::currentTimeString() const {
    const FrameRate& rate = frameRate();
    if (followsWallClock()) {
        return formatTimecode(timeOfDayLabelNow(), rate);
    }
    const Position at = Position::unpack(position_.load());
    return formatTimecode(
        labelOfFrame(timeSource().offsetWithinDay(at.frame, at.rate()), at.rate()), at.rate());
}

std::string ArtNetEncoderObject::statusText() const {
    if (!isPlaying()) {
        return {};
    }
    std::lock_guard<std::mutex> lock(socketStateLock_);
    if (!openProblem_.empty()) {
        return "Art-Net is not sent: " + openProblem_;
    }
    if (const int error = sendError_.load()) {
        return "Art-Net send to " + socket_.description() +
               " failed: " + std::system_category().message(error);
    }
    return {};
}

artnet::ArtNetSettings ArtNetEncoderObject::settings() const {
    return settings_;
}

void ArtNetEncoderObject::setSettings(artnet::ArtNetSettings settings) {
    const bool running = isPlaying();
    const bool paused = isPaused();
    if (running) {
        stop();
    }
    settings_ = std::move(settings);
    if (running) {
        start();
        if (paused) {
            pause();
        }
    }
}

std::string ArtNetEncoderObject::destinationDescription() const {
    std::lock_guard<std::mutex> lock(socketStateLock_);
    return socket_.description();
}

}  // namespace vq
