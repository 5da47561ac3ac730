#pragma once

namespace vq::prefs {

inline constexpr const char* kEncoderType = "PREFERENCES_ENCODER_TYPE";
// The set of outputs, one output's text (KIND:KEY=VALUE,...) a line. A file
// without it reads as one output of the kind stored under kEncoderType.
inline constexpr const char* kOutputs = "PREFERENCES_OUTPUTS";
// Where Art-Net goes: an interface name (empty: the first that broadcasts) and
// unicast addresses separated by spaces (empty: broadcast).
inline constexpr const char* kArtNetInterface = "PREFERENCES_ARTNET_INTERFACE";
inline constexpr const char* kArtNetUnicast = "PREFERENCES_ARTNET_UNICAST";
inline constexpr const char* kTimelineStart = "PREFERENCES_TIMELINE_START";
inline constexpr const char* kTimelineEnd = "PREFERENCES_TIMELINE_END";
inline constexpr const char* kEncoderVolume = "PREFERENCES_ENCODER_VOLUME";
inline constexpr const char* kEncoderPlaying = "PREFERENCES_ENCODER_PLAYING";
inline constexpr const char* kEncoderDevice = "PREFERENCES_ENCODER_DEVICE";
// The chosen LTC device's display name, to name it while it is missing.
inline constexpr const char* kEncoderDeviceName = "PREFERENCES_ENCODER_DEVICE_NAME";
// What happens when the running time reaches the timeline's end: 0 keep
// running, 1 stop, 2 loop to the start (see ViewController::TimelineEnd).
inline constexpr const char* kTimelineEndAction = "PREFERENCES_TIMELINE_END_ACTION";
// The frame-rate chooser's tag (see FrameRate.h).
inline constexpr const char* kEncoderFps = "PREFERENCES_ENCODER_FPS";

// Where the running time comes from: 0 free running, 1 the time of day in the
// local zone, 2 in UTC (see TimeSource.h).
inline constexpr const char* kTimeSource = "PREFERENCES_TIME_SOURCE";
// The input the transport follows, as --source writes it ("ltc:port=system:capture_1");
// empty or absent: none (the time source above applies).
inline constexpr const char* kChaseSource = "PREFERENCES_CHASE_SOURCE";
// The signed offset added to what goes out, as "+HH:MM:SS:FF".
inline constexpr const char* kTimeOffset = "PREFERENCES_TIME_OFFSET";
// What LTC's user bits carry: 0 nothing, 1 the date and zone, 2 the hex digits below.
inline constexpr const char* kLtcUserBits = "PREFERENCES_LTC_USER_BITS";
inline constexpr const char* kLtcUserBitsHex = "PREFERENCES_LTC_USER_BITS_HEX";
// The file holding NTC's shared key (empty: NTC without authentication).
inline constexpr const char* kNtcKeyFile = "PREFERENCES_NTC_KEY_FILE";

// The clock as a web page: the TCP port it is served on (0 or absent: off,
// unless --web-port asks for it) and the control token made at the first
// start (32 hex digits; whoever has it drives the transport from the page).
inline constexpr const char* kWebPort = "PREFERENCES_WEB_PORT";
inline constexpr const char* kWebToken = "PREFERENCES_WEB_TOKEN";

}  // namespace vq::prefs
