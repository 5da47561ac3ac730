#pragma once

#include <QColor>
#include <QString>
#include <string>
#include <string_view>
#include <vector>

#include "core/TimecodeEncoder.h"
#include "engine/Engine.h"

class QPalette;

namespace vq {

// What the big clock tells at a glance, in order of what the operator must
// act on: an output that failed, one that is wanted but missing, then the
// transport.
enum class ClockState { Playing, Paused, Stopped, Waiting, Error };

// An encoder that reports a problem while it runs is still trying (a server
// or port that may come back): waiting. A problem while not running means the
// start failed: error.
ClockState clockStateOf(bool playing, bool paused, bool hasProblem);
ClockState clockStateOf(const TimecodeEncoder& encoder);
// The transport's state, and the worst of the outputs: one that failed or
// waits turns the clock amber or red whatever the others do.
ClockState clockStateOf(PlaybackState transport, const std::vector<engine::OutputEntry>& outputs);

// What the outputs that do not send say: a single output's reason as it is,
// several as "LTC: reason" lines. Empty when every output sends or is off.
// `separator` goes between them ("\n" in the window, "; " on a status line).
std::string outputProblems(const std::vector<engine::OutputEntry>& outputs,
                           std::string_view separator = "\n");

// The word shown beside the clock ("PLAYING", ...).
QString clockStateTitle(ClockState state);

// The clock's colour for a state on the given palette's window colour; light
// and dark palettes get their own shades so that each stays readable.
QColor clockStateColor(ClockState state, const QPalette& palette);

// True when the palette draws light text on a dark window.
bool isDarkPalette(const QPalette& palette);

}  // namespace vq
