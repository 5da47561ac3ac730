/*
 * Holds the preference key strings as inline constants, so one definition serves every file that
 * includes it; changing a string's text would leave a value stored under the old text unfound.
 */
#pragma once

namespace vq::prefs {

inline constexpr const char* kEncoderType = "PREFERENCES_ENCODER_TYPE";
inline constexpr const char* kTimelineStart = "PREFERENCES_TIMELINE_START";
inline constexpr const char* kTimelineEnd = "PREFERENCES_TIMELINE_END";
inline constexpr const char* kEncoderVolume = "PREFERENCES_ENCODER_VOLUME";
inline constexpr const char* kEncoderPlaying = "PREFERENCES_ENCODER_PLAYING";
inline constexpr const char* kEncoderDevice = "PREFERENCES_ENCODER_DEVICE";
// The frame-rate chooser's tag (see FrameRate.h).
inline constexpr const char* kEncoderFps = "PREFERENCES_ENCODER_FPS";

}  // namespace vq::prefs
