#include "artnet/ArtNetEncoderObject.h"

#include <cmath>
#include <system_error>
#include <vector>

#include "core/ClockFollower.h"
#include "core/TimecodeText.h"
#include "log/Log.h"
#include "pacing/SteadyClock.h"
#include "pacing/TimingThread.h"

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

}  // namespace

ArtNetEncoderObject::ArtNetEncoderObject(artnet::ArtNetSettings settings,
                                         artnet::SendObserver* observer)
    : settings_(std::move(settings)), observer_(observer) {}

ArtNetEncoderObject::~ArtNetEncoderObject() {
    stop();
}

void ArtNetEncoderObject::openSocket() {
    if (!reopenSocket()) {
        std::lock_guard<std::mutex> lock(socketStateLock_);
        log::warning(log::lcArtNet, "Art-Net is not sent: " + openProblem_);
    }
}

// Allocates (interface list, texts): called from the loop only while it has no
// socket, so no packet's timing depends on it. Quiet: the status says why.
bool ArtNetEncoderObject::reopenSocket() {
    const std::vector<artnet::Ipv4Interface> interfaces = artnet::ipv4Interfaces();
    std::lock_guard<std::mutex> lock(socketStateLock_);
    openProblem_ = socket_.open(settings_, interfaces);
    sendError_.store(0);
    return openProblem_.empty();
}

void ArtNetEncoderObject::start() {
    TimecodeEncoder::start();  // runs our stop, which ends a loop still running
    openSocket();
    wait_.arm();
    loop_ = std::thread([this] { run(); });
}

void ArtNetEncoderObject::stop() {
    TimecodeEncoder::stop();
    if (!loop_.joinable()) {
        return;
    }
    wait_.stop();
    loop_.join();
    std::lock_guard<std::mutex> lock(socketStateLock_);
    socket_.close();
}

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

void ArtNetEncoderObject::runTimeOfDay() {
    const TimeSource& source = timeSource();
    const WallClock& clock = source.clock();
    ClockFollower follower;
    const FrameRate* rate = &frameRate();
    auto frameNs = [&] { return static_cast<std::int64_t>(1e9 / rate->rate); };
    follower.update(wallMinusSteadyNs(clock), clock.steadyNs(), frameNs());
    auto firstAhead = [&] {
        return source.nextDayFrame(source.dayFrameAt(follower.toWall(clock.steadyNs()), *rate),
                                   *rate);
    };
    TimeSource::DayFrame next = firstAhead();
    std::int64_t lastOpenTryNs = clock.steadyNs();
    for (;;) {
        const std::int64_t dueNs = follower.toReference(next.beginNs);
        if (!wait_.until(dueNs) || !isPlaying()) {
            return;
        }
        const bool stepped = follower.update(wallMinusSteadyNs(clock), clock.steadyNs(), frameNs());
        if (stepped || &frameRate() != rate || pacing::steadyNowNs() - dueNs > kCatchUpLimitNs) {
            rate = &frameRate();
            next = firstAhead();
            continue;
        }
        sendPacket(artnet::artTimeCodePacket(source.labelOf(next.frame, *rate),
                                             artnet::timecodeType(*rate)),
                   dueNs, lastOpenTryNs);
        next = source.nextDayFrame(next, *rate);
    }
}

void ArtNetEncoderObject::run() {
    pacing::prepareTimingThread();
    if (followsWallClock()) {
        runTimeOfDay();
        return;
    }
    const FrameRate* running = &frameRate();
    std::int64_t anchorNs = pacing::steadyNowNs();
    std::int64_t count = 0;  // frames since the anchor
    std::int64_t lastOpenTryNs = anchorNs;
    for (;;) {
        const FrameRate& now = frameRate();
        if (&now != running) {
            // A new rate spaces frames anew from the next one on.
            anchorNs += std::llround(static_cast<double>(count) * frameNs(*running));
            count = 0;
            running = &now;
        }
        const std::int64_t dueNs =
            anchorNs + std::llround(static_cast<double>(count) * frameNs(*running));
        if (!wait_.until(dueNs) || !isPlaying()) {
            return;  // a stop that came during the last moments sends nothing more
        }
        const bool paused = isPaused();
        std::int64_t frame = frame_.load();
        const std::int64_t lateNs = pacing::steadyNowNs() - dueNs;  // after a stall
        if (lateNs > kCatchUpLimitNs) {
            const auto missed =
                static_cast<std::int64_t>(static_cast<double>(lateNs) / frameNs(*running));
            count += missed;
            if (!paused) {
                frame_.compare_exchange_strong(frame, frame + missed);
            }
            continue;
        }
        sendPacket(artnet::artTimeCodePacket(
                       labelOfFrame(timeSource().offsetWithinDay(frame, *running), *running),
                       artnet::timecodeType(*running)),
                   dueNs, lastOpenTryNs);
        // A seek that landed meanwhile wins over the step.
        if (!paused) {
            frame_.compare_exchange_strong(frame, frame + 1);
        }
        ++count;
    }
}

void ArtNetEncoderObject::setFrameRate(const FrameRate& rate) {
    // The same moment, counted at the new rate from the next frame on.
    const double seconds = currentTimeSeconds();
    TimecodeEncoder::setFrameRate(rate);
    setCurrentTimeSeconds(seconds);
}

double ArtNetEncoderObject::currentTimeSeconds() const {
    return static_cast<double>(frame_.load()) / frameRate().rate;
}

void ArtNetEncoderObject::setCurrentTimeSeconds(double seconds) {
    if (followsWallClock()) {
        return;  // the wall clock decides
    }
    frame_.store(frameAt(seconds, frameRate()));
}

std::optional<std::string> ArtNetEncoderObject::currentTimeString() const {
    const FrameRate& rate = frameRate();
    if (followsWallClock()) {
        return formatTimecode(timeOfDayLabelNow(), rate);
    }
    return formatTimecode(labelOfFrame(timeSource().offsetWithinDay(frame_.load(), rate), rate),
                          rate);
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
