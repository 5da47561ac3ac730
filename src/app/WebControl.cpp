/*
 * Connects the controller to the web server in both directions. Outwards, changes and a steady
 * count of display ticks each lead to a fresh JSON snapshot of the engine. Inwards, a command
 * arrives on the server's thread, is queued to the main thread, runs against the controller, and
 * its result text goes back to the client that sent it.
 */
#include "app/WebControl.h"

#include "app/ClockState.h"
#include "app/TransportCommands.h"
#include "app/ViewController.h"
#include "prefs/PreferenceKeys.h"
#include "prefs/UserDefaultsUtil.h"
#include "web/WebSnapshot.h"
#include "web/WebToken.h"

namespace vq {
namespace {

// The display ticks about thirty times a second; the page hears once a second
// besides every change (the time of day, a status read anew).
constexpr int kTicksPerRefresh = 30;

const char* clockStateName(ClockState state) {
    switch (state) {
        case ClockState::Playing:
            return "playing";
        case ClockState::Paused:
            return "paused";
        case ClockState::Stopped:
            return "stopped";
        case ClockState::Waiting:
            return "waiting";
        case ClockState::Error:
            return "error";
    }
    // Reached only by a value outside the enumeration. With no default case, compilers can warn
    // when a new state lacks a name.
    return "stopped";
}

}  // namespace

WebControl::WebControl(ViewController& controller, const std::string& bindAddress,
                       std::uint16_t port, std::string token)
    : controller_(controller) {
    for (const char* key : {"transport", "status", "encoder"}) {
        observers_.push_back(controller_.addObserver(key, [this](std::string_view, Change phase) {
            // At the will-change the engine still holds the old state, so only the did-change is
            // published.
            if (phase == Change::Did) {
                publish();
            }
        }));
    }
    connect(&controller_, &ViewController::timeShown, this, [this] {
        // 30 ticks of 33 ms make about 0.99 s.
        if (++ticks_ % kTicksPerRefresh == 0) {
            publish();
        }
    });
    server_ = std::make_unique<web::WebServer>(
        bindAddress, port, std::move(token),
        [this](web::WebCommand command) {
            // On the server's thread: the work goes to the main thread.
            QMetaObject::invokeMethod(
                this,
                [this, command] {
                    // Runs from the event loop, after the constructor has set server_. Since this
                    // is the call's context object, Qt drops calls still queued when it is
                    // destroyed.
                    server_->reply(command.client, command.id,
                                   carryOut(command.name, command.value));
                },
                Qt::QueuedConnection);
        },
        controller_.timeSource().sharedClock());
    publish();
}

WebControl::~WebControl() {
    server_.reset();  // joins its thread before the controller goes
    // The callbacks capture this and the controller lives on, so they must go; the timeShown
    // connection ends with this object by itself.
    for (const Observable::Token token : observers_) {
        controller_.removeObserver(token);
    }
}

std::string WebControl::carryOut(const std::string& name, const std::string& value) {
    // The controller's calls return nothing, so the state beforehand tells whether a command could
    // take effect: a pause while stopped is answered with "not playing".
    const PlaybackState before = controller_.playbackState();
    std::string problem;
    if (name == "start") {
        controller_.start();
        problem = before != PlaybackState::Stopped ? "already started" : "";
    } else if (name == "pause" || name == "resume" || name == "locate") {
        if (!controller_.transportApplies()) {
            problem = "the time of day cannot be paused or placed";
        } else if (name == "pause") {
            controller_.pause();
            problem = before != PlaybackState::Playing ? "not playing" : "";
        } else if (name == "resume") {
            controller_.unpause();
            problem = before != PlaybackState::Paused ? "not paused" : "";
        } else {
            problem = goToText(controller_, value);
        }
    } else if (name == "stop") {
        controller_.stop();
        problem = before == PlaybackState::Stopped ? "already stopped" : "";
    } else if (name == "offset") {
        problem = setOffsetText(controller_, value);
    } else {
        problem = "unknown command '" + name + "'";
    }
    // Published after refusals as well, and before the caller sends the reply.
    publish();
    return problem;
}

void WebControl::publish() {
    // The observers are registered before the server is made, so a change may arrive while there
    // is none.
    if (!server_) {
        return;
    }
    web::WebSnapshot snapshot = web::snapshotOf(controller_.engine());
    const auto outputs = controller_.engine().outputs();
    snapshot.clockState = clockStateName(clockStateOf(controller_.playbackState(), outputs));
    snapshot.problems = outputProblems(outputs);
    server_->publish(web::snapshotJson(snapshot));
}

std::string webControlToken() {
    std::string token = UserDefaultsUtil::getStringForKey(prefs::kWebToken, "");
    // A missing or wrongly sized token is replaced and stored. makeToken must give 32 characters,
    // or each call would make another.
    if (token.size() != 32) {
        token = web::makeToken();
        UserDefaultsUtil::saveString(token, prefs::kWebToken);
    }
    return token;
}

std::string webPageAddress(const std::string& bindAddress, std::uint16_t port,
                           const std::string& token) {
    std::string address = "http://" + bindAddress + ":" + std::to_string(port) + "/";
    return token.empty() ? address : address + "#token=" + token;
}

}  // namespace vq
