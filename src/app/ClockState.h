#pragma once

#include <QColor>
#include <QString>

class QPalette;

namespace vq {

class TimecodeEncoder;

// What the big clock tells at a glance, in order of what the operator must
// act on: an output that failed, one that is wanted but missing, then the
// transport.
enum class ClockState { Playing, Paused, Stopped, Waiting, Error };

// An encoder that reports a problem while it runs is still trying (a server
// or port that may come back): waiting. A problem while not running means the
// start failed: error.
ClockState clockStateOf(bool playing, bool paused, bool hasProblem);
ClockState clockStateOf(const TimecodeEncoder& encoder);

// The word shown beside the clock ("PLAYING", ...).
QString clockStateTitle(ClockState state);

// The clock's colour for a state on the given palette's window colour; light
// and dark palettes get their own shades so that each stays readable.
QColor clockStateColor(ClockState state, const QPalette& palette);

// True when the palette draws light text on a dark window.
bool isDarkPalette(const QPalette& palette);

}  // namespace vq
