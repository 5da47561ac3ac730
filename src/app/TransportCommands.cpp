#include "app/TransportCommands.h"

#include <cmath>

#include "app/ViewController.h"
#include "core/TimeSource.h"
#include "core/TimecodeText.h"

namespace vq {

std::string goToSeconds(ViewController& controller, double seconds) {
    if (!std::isfinite(seconds) || seconds < 0.0) {
        return "takes a time of 0 seconds or more";
    }
    controller.setCurrentTime(seconds);
    return {};
}

std::string goToText(ViewController& controller, std::string_view text) {
    const TypedTime time = readTypedTime(text, controller.frameRate());
    if (time.problem != TypedTimeProblem::None) {
        return "takes HH:MM:SS:FF, HH:MM:SS;FF, HH:MM:SS or seconds, not '" + std::string(text) +
               "'";
    }
    return goToSeconds(controller, time.seconds);
}

std::string setOffsetText(ViewController& controller, std::string_view text) {
    const TypedOffset typed = readTypedOffset(text, controller.frameRate());
    if (!typed.offset) {
        return "takes +HH:MM:SS:FF or -HH:MM:SS:FF within a day, not '" + std::string(text) + "'";
    }
    controller.setTimeOffset(*typed.offset);
    return {};
}

}  // namespace vq
