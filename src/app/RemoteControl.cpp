/*
 * Turns requests that reach the OSC server into actions on the controller, and feeds the server
 * the time, playback state and source it reports. Requests that take text return an empty string
 * when taken, or the reason when refused. Most actions end in publish(), so subscribers hear of
 * the change without waiting for the next display tick.
 */
#include "app/RemoteControl.h"

#include <cmath>

#include "app/EncoderWatcher.h"
#include "app/RunOptions.h"
#include "app/TransportCommands.h"
#include "app/ViewController.h"
#include "core/FrameRate.h"
#include "core/TimeSource.h"
#include "core/TimecodeText.h"
#include "engine/Transport.h"
#include "pacing/SteadyClock.h"

namespace vq {

// The server is given *this before the constructor body runs. The controller reference and the
// JACK session are declared ahead of it in the class, so they are already set by then and outlast
// it on destruction.
RemoteControl::RemoteControl(ViewController& controller, const EncoderWatcher& watcher,
                             const std::string& bindAddress, std::uint16_t port,
                             std::shared_ptr<jackio::JackSession> jack)
    : controller_(controller), jack_(std::move(jack)), server_(*this, bindAddress, port) {
    connect(&controller_, &ViewController::timeShown, this, &RemoteControl::publish);
    connect(&watcher, &EncoderWatcher::encoderChanged, this, &RemoteControl::publish);
    connect(&watcher, &EncoderWatcher::encoderReplaced, this, &RemoteControl::publish);
    // Gives the server a first state before any of the signals above has fired.
    publish();
}

// The time travels with the steady-clock moment it was read at. The braces evaluate left to right,
// so the time is read just before its stamp.
void RemoteControl::publish() {
    // The controller's time source outlives this object and so the feed.
    server_.publish({controller_.currentTimeSeconds(), pacing::steadyNowNs(),
                     &controller_.frameRate(), controller_.playbackState(),
                     &controller_.timeSource()});
    server_.publishSource(source());
}

void RemoteControl::start() {
    controller_.start();
    publish();
}

void RemoteControl::stop() {
    controller_.stop();
    publish();
}

void RemoteControl::pause() {
    controller_.pause();
    publish();
}

void RemoteControl::resume() {
    controller_.unpause();
    publish();
}

std::string RemoteControl::goToSeconds(double seconds) {
    std::string problem = vq::goToSeconds(controller_, seconds);
    publish();
    return problem;
}

std::string RemoteControl::goToText(std::string_view text) {
    std::string problem = vq::goToText(controller_, text);
    publish();
    return problem;
}

// An unknown name returns before the controller is touched, so the rate stays as it was.
std::string RemoteControl::setFps(std::string_view name) {
    const FrameRate* rate = frameRateNamed(name);
    if (rate == nullptr) {
        return "takes a rate name (" + frameRateNames(", ") + "), not '" + std::string(name) + "'";
    }
    controller_.setFrameRate(rate->tag);
    publish();
    return {};
}

std::string RemoteControl::setKind(std::string_view name) {
    const OutputKind* kind = controller_.kinds().named(name);
    if (kind == nullptr) {
        return "takes " + controller_.kinds().names() + ", not '" + std::string(name) + "'";
    }
    // As picking the entry in the window's chooser does.
    controller_.setKind(kind->value);
    // No publish() follows here: the watcher's signals, connected in the constructor, publish once
    // the encoder changes or is replaced.
    return {};
}

std::string RemoteControl::setOffset(std::string_view text) {
    std::string problem = setOffsetText(controller_, text);
    publish();
    return problem;
}

}  // namespace vq

namespace vq {

std::vector<osc::OscTarget::OutputLine> RemoteControl::outputs() {
    std::vector<OutputLine> lines;
    for (const engine::OutputEntry& output : controller_.engine().outputs()) {
        lines.push_back({output.id, output.config.kind, output.config.enabled,
                         output.config.offset.text(), engine::outputStateName(output.status.state),
                         output.status.reason});
    }
    return lines;
}

std::string RemoteControl::setOutputEnabled(int id, bool enabled) {
    return controller_.setOutputEnabled(id, enabled);
}

std::string RemoteControl::setSource(std::string_view text) {
    std::string problem = followSourceText(controller_, jack_, text);
    publish();
    return problem;
}

osc::OscTarget::SourceLine RemoteControl::source() {
    return {sourceTextInUse(controller_), controller_.engine().sourceStatus()};
}

// The text is read before the id is used, so a bad offset is reported first even when the id is
// unknown too.
std::string RemoteControl::setOutputOffset(int id, std::string_view text) {
    const auto offset = engine::readOutputOffset(text);
    if (!offset) {
        return "takes a signed time under an hour (-40ms, +2f or -00:00:00:02), not '" +
               std::string(text) + "'";
    }
    return controller_.setOutputOffset(id, *offset);
}

}  // namespace vq
