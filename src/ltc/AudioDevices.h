#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vq {

namespace jackio {
class JackSession;
}

// One output device: identifier first, then the display name the menu shows
// ("JACK: system", "PulseAudio: Built-in Audio", "ALSA: hw:0,0").
struct AudioDeviceEntry {
    std::uint32_t identifier = 0;
    std::string name;
    friend bool operator==(const AudioDeviceEntry&, const AudioDeviceEntry&) = default;
};

enum class AudioBackend { Jack, Pulse, Alsa };

// The JACK devices are our port "ltc_out" connected to nothing (the user
// patches it) or to the first two audio inputs of one client: the system
// playback ports ("system", the device it always stood for) or another
// client's inputs. Their back-end name is that client's name, empty for none.
inline constexpr std::string_view kJackDeviceName = "system";
inline constexpr std::string_view kJackUnconnectedName = "";
// "JACK: not connected", "JACK: system".
std::string jackDeviceDisplayName(std::string_view client);
// The display name of the two JACK devices known without a server (not
// connected, system); empty for any other identifier.
std::string fixedJackDeviceName(std::uint32_t identifier);

// A device as the back end knows it, with its stable identifier.
struct AudioDeviceInfo {
    AudioDeviceEntry entry;
    AudioBackend backend = AudioBackend::Jack;
    std::string backendName;  // the back end's own name of the device
};

// Identifier of a device: a 32-bit hash of the back end and the device's own
// name, never 0. The back ends renumber their devices on every probe; this does
// not change across runs or re-enumeration.
std::uint32_t audioDeviceIdentifier(AudioBackend backend, std::string_view backendName);

// Makes the identifiers of a list unique (a collision moves the later entry on
// to the next free non-zero value), keeping the order.
void makeIdentifiersUnique(std::vector<AudioDeviceInfo>& devices);

// Every output device of every back end available now: JACK (through the
// shared session, when given and a server answers: not connected, then one
// entry per client that takes audio in), then PulseAudio, then ALSA.
std::vector<AudioDeviceInfo> listOutputDevices(jackio::JackSession* jack);
// The JACK entries of that list alone (the same identifiers: they come first),
// without probing the other back ends.
std::vector<AudioDeviceInfo> listJackOutputDevices(jackio::JackSession* jack);

}  // namespace vq
