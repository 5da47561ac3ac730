#include "core/TimecodeEncoder.h"

namespace vq {

const char* transportStateName(TransportState state) {
    switch (state) {
        case TransportState::Playing:
            return "playing";
        case TransportState::Paused:
            return "paused";
        case TransportState::Stopped:
            break;
    }
    return "stopped";
}

TransportState TimecodeEncoder::transportState() const {
    if (!isPlaying()) {
        return TransportState::Stopped;
    }
    return isPaused() ? TransportState::Paused : TransportState::Playing;
}

TimecodeEncoder::~TimecodeEncoder() {
    // The derived part is gone by now, so only the base stop can run; the
    // encoder's own destructor has already stopped its output.
    TimecodeEncoder::stop();
}

void TimecodeEncoder::start() {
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
    frameRate_.store(&frameRateForTag(rate.tag));
    didChange("frameRate");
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
