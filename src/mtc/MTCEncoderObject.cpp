#include "mtc/MTCEncoderObject.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/TimecodeText.h"
#include "log/Log.h"
#include "mtc/MidiOutput.h"
#include "mtc/QuarterFrame.h"
#include "pacing/TimingThread.h"
#include "pacing/WakeMargin.h"

namespace vq {
namespace {

constexpr std::uint8_t kQuarterFrameStatus = 0xF1;
// At most ~120 pieces (a MIDI cable carries ~1500 messages a second).
constexpr std::int64_t kCatchUpLimitNs = 1'000'000'000;

double quarterNs(const FrameRate& rate) {
    return 1e9 / (4.0 * rate.rate);
}

}  // namespace

MTCEncoderObject::MTCEncoderObject(std::shared_ptr<jackio::JackSession> jack)
    : jack_(std::move(jack)) {
    openOutput();
}

MTCEncoderObject::MTCEncoderObject(std::unique_ptr<mtc::MidiOutput> output)
    : output_(std::move(output)) {
    if (!output_) {
        reportProblem("none was given");
    }
}

MTCEncoderObject::~MTCEncoderObject() {
    stop();
}

void MTCEncoderObject::reportProblem(const std::string& problem) {
    std::string text = "No MIDI output, MTC is not sent: " + problem;
    log::warning(log::lcMtc, text);
    setStatusText(std::move(text));
}

void MTCEncoderObject::reviveOutput() {
    if (!output_ || output_->alive() || !jack_) {
        return;
    }
    output_.reset();
    openOutput();
}

void MTCEncoderObject::openOutput() {
    std::string problem;
    output_ = mtc::openMidiOutput(jack_, problem);
    if (output_) {
        setStatusText({});
    } else {
        reportProblem(problem);
    }
}

void MTCEncoderObject::start() {
    TimecodeEncoder::start();  // runs our stop, which ends a loop still running
    reviveOutput();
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
}

void MTCEncoderObject::run() {
    pacing::prepareTimingThread();
    const std::int64_t leadNs = output_ ? output_->lead().count() : 0;
    // An output that places messages by their due time itself (a lead) needs no
    // exact hand-over; only one that sends at once is worth waiting on the CPU for.
    const bool handOverExactly = leadNs == 0;
    const FrameRate* rate = &frameRate();
    // The held frame begins now; the next piece is due at its quarter of it.
    const int piece = mtc::QuarterFramePosition::unpack(position_.load()).piece;
    std::int64_t anchorNs =
        mtc::steadyNowNs() + leadNs + std::llround(piece % 4 * quarterNs(*rate));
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
        {
            const std::int64_t wakeAtNs = dueNs - leadNs - (handOverExactly ? margin.ns() : 0);
            const bool sleeps = mtc::steadyNowNs() < wakeAtNs;
            std::unique_lock lock(wakeLock_);
            const std::chrono::steady_clock::time_point wakeAt{std::chrono::nanoseconds(wakeAtNs)};
            if (wake_.wait_until(lock, wakeAt, [this] { return stopRequested_; })) {
                return;
            }
            if (sleeps) {
                margin.observe(mtc::steadyNowNs() - wakeAtNs);
            }
        }
        while (mtc::steadyNowNs() < dueNs - leadNs) {
        }
        if (!isPlaying()) {
            return;
        }
        // A short delay is caught up by sending back to back, as receivers expect;
        // after a long stall (suspend, debugger) the missed pieces are counted
        // without being sent rather than flooding a receiver with stale time.
        const bool silent = mtc::steadyNowNs() - dueNs > kCatchUpLimitNs;
        sendPiece(dueNs, *rate, silent);
        ++count;
    }
}

void MTCEncoderObject::sendPiece(std::int64_t dueNs, const FrameRate& rate, bool silent) {
    const bool paused = isPaused();
    std::uint64_t word = position_.load();
    if (!silent && output_) {
        const mtc::QuarterFramePosition pos = mtc::QuarterFramePosition::unpack(word);
        output_->send({dueNs, kQuarterFrameStatus,
                       mtc::pieceData(pos.cycle, pos.piece, mtc::rateCode(rate))});
    }
    // A seek may land meanwhile; it keeps the piece index, so the step applies to
    // its position as well.
    while (!position_.compare_exchange_weak(
        word, mtc::QuarterFramePosition::unpack(word).afterPiece(paused, rate).pack())) {
    }
}

double MTCEncoderObject::currentTimeSeconds() const {
    const FrameRate& rate = frameRate();
    return sumFields(mtc::QuarterFramePosition::unpack(position_.load()).current(rate), rate);
}

void MTCEncoderObject::setCurrentTimeSeconds(double seconds) {
    seekToLabel(splitSeconds(seconds, frameRate()));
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
    return formatTimecode(mtc::QuarterFramePosition::unpack(position_.load()).current(rate), rate);
}

std::string MTCEncoderObject::midiPortDescription() const {
    return output_ && output_->alive() ? output_->description() : std::string();
}

std::string MTCEncoderObject::statusText() const {
    if (output_ && !output_->alive()) {
        return "No MIDI output, MTC is not sent: the JACK server has shut down (start again "
               "once it runs)";
    }
    return TimecodeEncoder::statusText();
}

}  // namespace vq
