/*
 * Checks typed positions and offsets before handing them to the controller. Refused input leaves
 * the controller's time and offset as they were, and goToText ends in goToSeconds so that both
 * share one range check.
 */
#include "app/TransportCommands.h"

#include <cmath>

#include "app/ViewController.h"
#include "core/TimeSource.h"
#include "core/TimecodeText.h"
#include "engine/Transport.h"

namespace vq {

std::string goToSeconds(ViewController& controller, double seconds) {
    // The finiteness test is needed for NaN, which compares false against both limits and would
    // otherwise pass.
    if (!std::isfinite(seconds) || seconds < 0.0 || seconds > engine::kMaxPositionSeconds) {
        return "takes a time from 0 to " +
               std::to_string(std::llround(engine::kMaxPositionSeconds)) + " seconds";
    }
    controller.setCurrentTime(seconds);
    return {};
}

std::string goToText(ViewController& controller, std::string_view text) {
    const TypedTime time = readTypedTime(text, controller.frameRate(), TypedHours::WithinDay);
    if (time.problem != TypedTimeProblem::None) {
        const std::string field = typedTimeProblemText(time.problem, controller.frameRate());
        // When the problem has no text of its own, the accepted forms are listed instead.
        return (field.empty() ? "takes HH:MM:SS:FF, HH:MM:SS;FF, HH:MM:SS or seconds" : field) +
               ", not '" + std::string(text) + "'";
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
