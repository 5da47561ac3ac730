/*
 * Reduces the transport and the outputs' statuses to one clock state, and gives that state its
 * word and colour. The three-flag clockStateOf() holds the basic rule; the other two overloads
 * work out its flags from an encoder or from the engine's outputs. The text for troubled outputs
 * is built separately, from their reasons rather than their states. Everything here is computed
 * from the arguments, with no state kept between calls.
 */
#include "app/ClockState.h"

#include <QCoreApplication>
#include <QPalette>
#include <algorithm>

#include "core/TimecodeEncoder.h"

namespace vq {
namespace {

// Mixes a share of `to` into `from`.
QColor mix(const QColor& from, const QColor& to, double share) {
    // Each channel moves linearly: share 0 gives `from`, share 1 gives `to`. White text on a black
    // window at 0.3 becomes 1 + (0 - 1) * 0.3 = 0.7 in each channel.
    return QColor::fromRgbF(
        static_cast<float>(from.redF() + (to.redF() - from.redF()) * share),
        static_cast<float>(from.greenF() + (to.greenF() - from.greenF()) * share),
        static_cast<float>(from.blueF() + (to.blueF() - from.blueF()) * share));
}

// A paused clock is dimmed, not hidden (its frames blink as well, which tells
// it apart from the grey of a stopped one).
constexpr double kPausedDimming = 0.3;

}  // namespace

// A problem outranks the transport, so a paused encoder with a problem shows Waiting, not Paused.
// `paused` matters only while playing without a problem.
ClockState clockStateOf(bool playing, bool paused, bool hasProblem) {
    if (hasProblem) {
        return playing ? ClockState::Waiting : ClockState::Error;
    }
    if (!playing) {
        return ClockState::Stopped;
    }
    return paused ? ClockState::Paused : ClockState::Playing;
}

// Any status text at all counts as a problem.
ClockState clockStateOf(const TimecodeEncoder& encoder) {
    return clockStateOf(encoder.isPlaying(), encoder.isPaused(), !encoder.statusText().empty());
}

ClockState clockStateOf(PlaybackState transport, const std::vector<engine::OutputEntry>& outputs) {
    using State = engine::OutputStatus::State;
    const bool failed = std::any_of(outputs.begin(), outputs.end(),
                                    [](const auto& o) { return o.status.state == State::Error; });
    const bool waiting = std::any_of(outputs.begin(), outputs.end(), [](const auto& o) {
        return o.status.state == State::Waiting;
    });
    // Settled before the shared rule, which would turn a problem during playback into Waiting. A
    // waiting output goes through that rule, so with the transport stopped it also ends as Error.
    // With no outputs the transport alone decides.
    if (failed) {
        return ClockState::Error;
    }
    return clockStateOf(transport != PlaybackState::Stopped, transport == PlaybackState::Paused,
                        waiting);
}

std::string outputProblems(const std::vector<engine::OutputEntry>& outputs,
                           std::string_view separator) {
    // Points into `outputs`, which outlives these pointers as they are used only within this call.
    std::vector<const engine::OutputEntry*> troubled;
    for (const auto& output : outputs) {
        if (!output.status.reason.empty()) {
            troubled.push_back(&output);
        }
    }
    // The label is dropped only when there is a single output in total. One troubled output out of
    // two still needs it to tell which one is meant.
    if (troubled.size() == 1 && outputs.size() == 1) {
        return troubled.front()->status.reason;
    }
    std::string text;
    for (const engine::OutputEntry* output : troubled) {
        // Most reasons name their kind already ("Art-Net is not sent: ...").
        const std::string& reason = output->status.reason;
        // rfind() with position 0 can match only at the start, so this is a prefix test. For the
        // label "LTC", the reason "no port" becomes "LTC: no port", while "LTC has no port" stays
        // as it is.
        const bool named = reason.rfind(output->label, 0) == 0;
        if (!text.empty()) {
            text += separator;
        }
        text += named ? reason : output->label + ": " + reason;
    }
    return text;
}

QString clockStateTitle(ClockState state) {
    switch (state) {
        case ClockState::Playing:
            return QCoreApplication::translate("Clock", "PLAYING");
        case ClockState::Paused:
            return QCoreApplication::translate("Clock", "PAUSED");
        case ClockState::Stopped:
            return QCoreApplication::translate("Clock", "STOPPED");
        case ClockState::Waiting:
            return QCoreApplication::translate("Clock", "WAITING FOR OUTPUT");
        case ClockState::Error:
            return QCoreApplication::translate("Clock", "ERROR");
    }
    // Reached only by a value outside the enum; the switch covers each enumerator.
    return {};
}

bool isDarkPalette(const QPalette& palette) {
    // Compares the two colours with each other instead of with a fixed threshold; equal lightness
    // counts as a light palette.
    return palette.color(QPalette::Window).lightnessF() <
           palette.color(QPalette::WindowText).lightnessF();
}

QColor clockStateColor(ClockState state, const QPalette& palette) {
    const bool dark = isDarkPalette(palette);
    const QColor text = palette.color(QPalette::WindowText);
    switch (state) {
        case ClockState::Playing:
            return text;
        case ClockState::Paused:
            // Mixing towards the window colour dims on both kinds of palette: light text gets
            // darker, dark text gets lighter.
            return mix(text, palette.color(QPalette::Window), kPausedDimming);
        case ClockState::Stopped:
            // A cool grey, apart from the neutral dimming of a pause.
            return dark ? QColor(0x90, 0xa4, 0xae) : QColor(0x54, 0x6e, 0x7a);
        case ClockState::Waiting:
            return dark ? QColor(0xff, 0xb3, 0x00) : QColor(0x8a, 0x55, 0x00);
        case ClockState::Error:
            return dark ? QColor(0xff, 0x7b, 0x7b) : QColor(0xb0, 0x00, 0x20);
    }
    return text;
}

}  // namespace vq
