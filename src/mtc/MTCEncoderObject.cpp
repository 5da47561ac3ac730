#include "mtc/MTCEncoderObject.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "core/ClockFollower.h"
#include "core/TimecodeText.h"
#include "log/Log.h"
#include "mtc/JackMidiOutput.h"
#include "mtc/MidiOutput.h"
#include "mtc/QuarterFrame.h"
#include "pacing/TimingThread.h"
#include "pacing/WakeMargin.h"

namespace vq {
namespace {

// At most ~120 pieces (a MIDI cable carries ~1500 messages a second).
constexpr std::int64_t kCatchUpLimitNs = 1'000'000'000;

double quarterNs(const FrameRate& rate) {
    return 1e9 / (4.0 * rate.rate);
}

}  // namespace

MTCEncoderObject::MTCEncoderObject(std::shared_ptr<jackio::JackSession> jack)
    : jack_(std::move(jack)) {
    reviveOutput();
    retry_ = std::make_unique<RetryThread>(kRetryPeriod, [this] {
        reviveOutput();
        sayFailuresOnce();
    });
}

MTCEncoderObject::MTCEncoderObject(std::unique_ptr<mtc::MidiOutput> output)
    : output_(std::move(output)) {
    sendingOutput_.store(output_.get());
    if (output_) {
        leadNs_.store(output_->lead().count());
    } else {
        reportProblem("a MIDI output (none was given)");
    }
    retry_ = std::make_unique<RetryThread>(kRetryPeriod, [this] { sayFailuresOnce(); });
}

void MTCEncoderObject::sayFailuresOnce() {
    if (const int refused = priorityRefused_.load(); refused != 0 && !prioritySaid_) {
        prioritySaid_ = true;
        log::warning(log::lcMtc, std::string("MTC output: the timing loop was refused real-time "
                                             "priority (") +
                                     std::strerror(refused) +
                                     "); it runs as an ordinary thread, and a busy machine "
                                     "may delay its pieces");
    }
    std::string failure;
    {
        std::lock_guard lock(outputLock_);
        if (output_) {
            failure = output_->sendFailure();
        }
    }
    if (!failure.empty() && !sendFailureSaid_) {
        sendFailureSaid_ = true;
        log::warning(log::lcMtc, "MTC output: " + failure);
    }
}

MTCEncoderObject::~MTCEncoderObject() {
    retry_.reset();
    stop();
}

void MTCEncoderObject::reportProblem(const std::string& problem) {
    const std::string text = "MTC output: waiting for " + problem;
    bool isNew = false;
    {
        // The timing loop takes this lock to send: printing waits outside it.
        std::lock_guard lock(outputLock_);
        isNew = text != lastReported_;
        lastReported_ = text;
        problem_ = text;
    }
    if (isNew) {
        log::warning(log::lcMtc, text);
    }
}

void MTCEncoderObject::reviveOutput() {
    bool hadJack = false;
    mtc::MidiOutput* working = nullptr;
    {
        std::lock_guard lock(outputLock_);
        if (output_ && output_->alive()) {
            working = output_.get();
        }
        hadJack = output_ != nullptr;  // only a JACK output goes away
    }
    if (working != nullptr) {
        // Outside the lock (a server round trip); only this thread replaces the output.
        working->restoreConnections();
        return;
    }
    std::string problem;
    std::unique_ptr<mtc::MidiOutput> fresh;
    if (hadJack) {
        // The same port name again, where the user's connections were.
        fresh = mtc::JackMidiOutput::open(*jack_, problem);
        problem = "the JACK server (" + problem + ")";
    } else {
        fresh = mtc::openMidiOutput(jack_, problem);
        problem = "a MIDI system (" + problem + ")";
    }
    if (!fresh) {
        reportProblem(problem);
        return;
    }
    {
        std::lock_guard lock(outputLock_);
        std::swap(output_, fresh);
        sendingOutput_.store(output_.get());
        leadNs_.store(output_->lead().count());
        problem_.clear();
        lastReported_.clear();
    }
    sendFailureSaid_ = false;
    // A send that took the dead output before the swap ends within microseconds.
    while (sending_.load()) {
        std::this_thread::yield();
    }
    // `fresh` holds the dead output now; it is closed here, outside the lock.
}

void MTCEncoderObject::send(const mtc::MidiMessage& message) {
    // Sequentially consistent with the swap in reviveOutput: either the swap
    // sees this send under way and waits for it, or this send takes the new output.
    sending_.store(true);
    if (mtc::MidiOutput* output = sendingOutput_.load()) {
        output->send(message);
    }
    sending_.store(false);
}

void MTCEncoderObject::start() {
    TimecodeEncoder::start();  // runs our stop, which ends a loop still running
    {
        std::lock_guard lock(wakeLock_);
        stopRequested_ = false;
    }
    loop_ = std::thread([this] { run(); });
}

void MTCEncoderObject::stop() {
    TimecodeEncoder::stop();
    if (!loop_.joinable()) {
        return;
    }
    {
        std::lock_guard lock(wakeLock_);
        stopRequested_ = true;
    }
    wake_.notify_all();
    loop_.join();
    // The loop is gone: this thread may hand over. Receivers locate to where it stopped.
    sendFullFrame(mtc::steadyNowNs() + leadNs());
}

bool MTCEncoderObject::waitForPiece(std::int64_t dueNs, pacing::WakeMargin& margin) {
    // An output found while running brings its own lead.
    const std::int64_t leadNs = this->leadNs();
    // An output that places messages by their due time itself (a lead) needs no
    // exact hand-over; only one that sends at once is worth waiting on the CPU for.
    const bool handOverExactly = leadNs == 0;
    {
        const std::int64_t wakeAtNs = dueNs - leadNs - (handOverExactly ? margin.ns() : 0);
        const bool sleeps = mtc::steadyNowNs() < wakeAtNs;
        std::unique_lock lock(wakeLock_);
        const std::chrono::steady_clock::time_point wakeAt{std::chrono::nanoseconds(wakeAtNs)};
        if (wake_.wait_until(lock, wakeAt, [this] { return stopRequested_; })) {
            return false;
        }
        if (sleeps) {
            margin.observe(mtc::steadyNowNs() - wakeAtNs);
        }
    }
    while (mtc::steadyNowNs() < dueNs - leadNs) {
    }
    return isPlaying();
}

void MTCEncoderObject::run() {
    priorityRefused_.store(pacing::prepareTimingThread());
    if (followsWallClock()) {
        runTimeOfDay();
        return;
    }
    const FrameRate* rate = &frameRate();
    // The held frame begins now; the next piece is due at its quarter of it.
    // Receivers locate to it with a full frame first.
    const int piece = mtc::QuarterFramePosition::unpack(position_.load()).piece;
    const std::int64_t startNs = mtc::steadyNowNs() + leadNs();
    std::int64_t anchorNs = startNs + std::llround(piece % 4 * quarterNs(*rate));
    sendFullFrame(startNs);
    std::int64_t count = 0;  // pieces since the anchor
    // The kernel wakes a sleeper late even with the smallest timer slack; the
    // loop sleeps until this much before a piece is due and waits out the rest.
    pacing::WakeMargin margin;
    for (;;) {
        if (const FrameRate* now = &frameRate(); now != rate) {
            // A new rate spaces pieces anew from the next one on.
            anchorNs += std::llround(static_cast<double>(count) * quarterNs(*rate));
            count = 0;
            rate = now;
        }
        const std::int64_t dueNs =
            anchorNs + std::llround(static_cast<double>(count) * quarterNs(*rate));
        if (!waitForPiece(dueNs, margin)) {
            return;
        }
        // A short delay is caught up by sending back to back, as receivers expect;
        // after a long stall (suspend, debugger) the missed pieces are counted
        // without being sent rather than flooding a receiver with stale time.
        const bool silent = mtc::steadyNowNs() - dueNs > kCatchUpLimitNs;
        if (locatePending_.exchange(false) && !silent) {
            sendFullFrame(dueNs);
        }
        sendPiece(dueNs, *rate, silent);
        ++count;
    }
}

// Cycles begin on even frames of the day, so that every machine whose clock
// is disciplined sends the same cycle at the same moment; a cycle whose second
// frame would fall into the next day is left out (the last frame of the day is
// cut short at the 1000/1001 rates), and the day begins with a new cycle. After
// a step the stream goes on at the next quarter of a frame, inside the cycle
// the wall clock is in.
void MTCEncoderObject::runTimeOfDay() {
    const TimeSource& source = timeSource();
    const WallClock& clock = source.clock();
    pacing::WakeMargin margin;
    ClockFollower follower;
    const FrameRate* rate = &frameRate();
    auto frameNs = [&] { return static_cast<std::int64_t>(1e9 / rate->rate); };
    follower.update(wallMinusSteadyNs(clock), clock.steadyNs(), frameNs());
    bool locate = true;  // a full frame goes out before the first piece
    for (;;) {
        // Pieces due before this moment can no longer be handed over in time.
        const std::int64_t earliest = follower.toWall(clock.steadyNs() + leadNs()) + 1'000'000;
        TimeSource::DayFrame first = source.dayFrameAt(earliest, *rate);
        if (first.frame % 2 != 0) {
            first = source.dayFrameAt(first.beginNs - 1, *rate);
        }
        bool realign = false;
        while (!realign) {
            const TimeSource::DayFrame second = source.nextDayFrame(first, *rate);
            const TimeSource::DayFrame after = source.nextDayFrame(second, *rate);
            const TimecodeFields label = source.labelOf(first.frame, *rate);
            const bool whole = first.frame % 2 == 0 && second.frame != 0;
            for (int piece = 0; whole && piece < 8; ++piece) {
                const TimeSource::DayFrame& frame = piece < 4 ? first : second;
                const std::int64_t endNs = piece < 4 ? second.beginNs : after.beginNs;
                const std::int64_t dueWall =
                    frame.beginNs + (endNs - frame.beginNs) * (piece % 4) / 4;
                if (dueWall < earliest) {
                    continue;
                }
                const std::int64_t dueNs = follower.toReference(dueWall);
                if (!waitForPiece(dueNs, margin)) {
                    return;
                }
                const bool stepped =
                    follower.update(wallMinusSteadyNs(clock), clock.steadyNs(), frameNs());
                // A long stall (suspend, debugger) starts afresh rather than catch up.
                if (stepped || &frameRate() != rate ||
                    mtc::steadyNowNs() - dueNs > kCatchUpLimitNs) {
                    rate = &frameRate();
                    realign = locate = true;
                    break;
                }
                if (locate || locatePending_.exchange(false)) {
                    send(mtc::fullFrameMessage(dueNs, label, mtc::rateCode(*rate)));
                    locate = false;
                }
                send(mtc::quarterFrameMessage(dueNs,
                                              mtc::pieceData(label, piece, mtc::rateCode(*rate))));
            }
            first = whole ? after : second;
        }
    }
}

void MTCEncoderObject::sendFullFrame(std::int64_t dueNs) {
    const FrameRate& rate = frameRate();
    const TimecodeFields label =
        followsWallClock()
            ? timeOfDayLabelNow()
            : withOffset(mtc::QuarterFramePosition::unpack(position_.load()).current(rate), rate);
    send(mtc::fullFrameMessage(dueNs, label, mtc::rateCode(rate)));
}

TimecodeFields MTCEncoderObject::withOffset(const TimecodeFields& label,
                                            const FrameRate& rate) const {
    return labelOfFrame(timeSource().offsetWithinDay(frameOfLabel(label, rate), rate), rate);
}

void MTCEncoderObject::sendPiece(std::int64_t dueNs, const FrameRate& rate, bool silent) {
    const bool paused = isPaused();
    std::uint64_t word = position_.load();
    if (!silent) {
        const mtc::QuarterFramePosition pos = mtc::QuarterFramePosition::unpack(word);
        send(mtc::quarterFrameMessage(
            dueNs, mtc::pieceData(withOffset(pos.cycle, rate), pos.piece, mtc::rateCode(rate))));
    }
    // Only seeks write the position besides this loop: one that landed meanwhile
    // starts a new cycle at its piece 0, which goes out next.
    position_.compare_exchange_strong(
        word, mtc::QuarterFramePosition::unpack(word).afterPiece(paused, rate).pack());
}

double MTCEncoderObject::currentTimeSeconds() const {
    const FrameRate& rate = frameRate();
    if (followsWallClock()) {
        return sumFields(timeOfDayLabelNow(), rate);
    }
    return sumFields(mtc::QuarterFramePosition::unpack(position_.load()).current(rate), rate);
}

void MTCEncoderObject::setCurrentTimeSeconds(double seconds) {
    if (followsWallClock()) {
        return;  // the wall clock decides
    }
    seekToLabel(splitSeconds(seconds, frameRate()));
    if (loop_.joinable()) {
        locatePending_.store(true);
    } else {
        sendFullFrame(mtc::steadyNowNs() + leadNs());
    }
}

void MTCEncoderObject::seekToLabel(const TimecodeFields& label) {
    std::uint64_t word = position_.load();
    while (!position_.compare_exchange_weak(
        word, mtc::QuarterFramePosition::unpack(word).seekedTo(label).pack())) {
    }
}

void MTCEncoderObject::setFrameRate(const FrameRate& rate) {
    // The same moment, labelled at the new rate from the next cycle on.
    const double position = currentTimeSeconds();
    TimecodeEncoder::setFrameRate(rate);
    seekToLabel(splitSeconds(position, frameRate()));
}

std::optional<std::string> MTCEncoderObject::currentTimeString() const {
    const FrameRate& rate = frameRate();
    if (followsWallClock()) {
        return formatTimecode(timeOfDayLabelNow(), rate);
    }
    return formatTimecode(
        withOffset(mtc::QuarterFramePosition::unpack(position_.load()).current(rate), rate), rate);
}

std::string MTCEncoderObject::midiPortDescription() const {
    std::lock_guard lock(outputLock_);
    return output_ && output_->alive() ? output_->description() : std::string();
}

std::optional<std::vector<std::string>> MTCEncoderObject::midiPortConnections() const {
    std::lock_guard lock(outputLock_);
    return output_ && output_->alive() ? output_->connections() : std::nullopt;
}

std::string MTCEncoderObject::statusText() const {
    std::lock_guard lock(outputLock_);
    if (output_ && !output_->alive()) {
        return "MTC output: waiting for the JACK server (it has shut down)";
    }
    return problem_;
}

}  // namespace vq
