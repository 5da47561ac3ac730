/*
 * Holds the transport flags, frame rate, time source and status text behind every encoder. Each
 * flag or rate change is stored between willChange and didChange, as an atomic that other threads
 * can read. The status text is a string, so a mutex guards it instead.
 */
#include "core/TimecodeEncoder.h"

namespace vq {

const char* playbackStateName(PlaybackState state) {
    switch (state) {
        case PlaybackState::Playing:
            return "playing";
        case PlaybackState::Paused:
            return "paused";
        case PlaybackState::Stopped:
            break;
    }
    return "stopped";
}

PlaybackState TimecodeEncoder::playbackState() const {
    if (!isPlaying()) {
        return PlaybackState::Stopped;
    }
    return isPaused() ? PlaybackState::Paused : PlaybackState::Playing;
}

TimecodeEncoder::~TimecodeEncoder() {
    // The derived part is gone by now, so only the base stop can run; the
    // encoder's own destructor has already stopped its output.
    TimecodeEncoder::stop();
}

void TimecodeEncoder::start() {
    // Both calls are virtual, so an override's stop runs before isPlaying goes up again, and a
    // leftover pause is cleared.
    stop();
    unpause();
    willChange("isPlaying");
    isPlaying_.store(true);
    didChange("isPlaying");
}

void TimecodeEncoder::pause() {
    willChange("isPaused");
    isPaused_.store(true);
    didChange("isPaused");
}

void TimecodeEncoder::unpause() {
    willChange("isPaused");
    isPaused_.store(false);
    didChange("isPaused");
}

void TimecodeEncoder::stop() {
    willChange("isPlaying");
    isPlaying_.store(false);
    didChange("isPlaying");
}

void TimecodeEncoder::setFrameRate(const FrameRate& rate) {
    willChange("frameRate");
    // Keeps the address of the table entry, not of the argument, which may not outlive the call.
    frameRate_.store(&frameRateForTag(rate.tag));
    didChange("frameRate");
}

void TimecodeEncoder::setTimeSource(std::shared_ptr<TimeSource> source) {
    // A null source leaves the current one in place, because the readers dereference timeSource_
    // without a check.
    if (source) {
        timeSource_ = std::move(source);
    }
}

TimecodeFields TimecodeEncoder::timeOfDayLabelNow() const {
    const TimeSource& source = *timeSource_;
    const FrameRate& rate = frameRate();
    return source.labelOf(source.dayFrameAt(source.clock().realtimeNs(), rate).frame, rate);
}

std::string TimecodeEncoder::statusText() const {
    std::lock_guard lock(statusLock_);
    return status_;
}

void TimecodeEncoder::setStatusText(std::string text) {
    std::lock_guard lock(statusLock_);
    status_ = std::move(text);
}

}  // namespace vq
