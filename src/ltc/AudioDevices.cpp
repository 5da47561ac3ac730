/*
 * Builds the list of output devices and gives each an identifier hashed from its back end and
 * name. JACK entries are listed first, then the RtAudio ones are appended, and a pass over the
 * list settles collisions. The order matters, because an earlier entry keeps its hash and a later
 * one gives way.
 */
#include "ltc/AudioDevices.h"

#include <algorithm>
#include <unordered_set>

#include "jackio/JackSession.h"
#include "ltc/RtAudioOutput.h"

namespace vq {
namespace {

// The tag is hashed into the identifier as well as shown, so changing one would orphan identifiers
// already saved in the preferences.
std::string_view backendTag(AudioBackend backend) {
    switch (backend) {
        case AudioBackend::Jack:
            return "JACK";
        case AudioBackend::Pulse:
            return "PulseAudio";
        case AudioBackend::Alsa:
            return "ALSA";
    }
    return "?";
}

// FNV-1a: tiny, fixed across compilers and runs (unlike std::hash).
std::uint32_t fnv1a(std::string_view text, std::uint32_t hash) {
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    return hash;
}

}  // namespace

// Each call carries the hash on, so the result is that of the joined text, such as "JACK:system".
// A hash of 0 becomes 1.
std::uint32_t audioDeviceIdentifier(AudioBackend backend, std::string_view backendName) {
    std::uint32_t hash = fnv1a(backendTag(backend), 2166136261u);
    hash = fnv1a(":", hash);
    hash = fnv1a(backendName, hash);
    return hash == 0 ? 1 : hash;
}

void makeIdentifiersUnique(std::vector<AudioDeviceInfo>& devices) {
    std::unordered_set<std::uint32_t> taken;
    for (AudioDeviceInfo& device : devices) {
        std::uint32_t& id = device.entry.identifier;
        // Identifiers 7, 7, 8 become 7, 8, 9. Counting past the largest value wraps to 0, which
        // the first test skips.
        while (id == 0 || taken.contains(id)) {
            ++id;
        }
        taken.insert(id);
    }
}

std::string jackDeviceDisplayName(std::string_view client) {
    return client.empty() ? "JACK: not connected" : "JACK: " + std::string(client);
}

std::string fixedJackDeviceName(std::uint32_t identifier) {
    // A hash cannot be turned back into a name, so the known names are hashed and compared.
    for (const std::string_view client : {kJackUnconnectedName, kJackDeviceName}) {
        if (identifier == audioDeviceIdentifier(AudioBackend::Jack, client)) {
            return jackDeviceDisplayName(client);
        }
    }
    return {};
}

std::vector<AudioDeviceInfo> listJackOutputDevices(jackio::JackSession* jack) {
    std::vector<AudioDeviceInfo> devices;
    if (jack != nullptr && jack->serverAvailable()) {
        std::vector<std::string> clients{std::string(kJackUnconnectedName)};
        for (const jackio::JackSession::PlaybackClient& client : jack->playbackClients()) {
            clients.push_back(client.name);
        }
        for (const std::string& client : clients) {
            devices.push_back(
                {{audioDeviceIdentifier(AudioBackend::Jack, client), jackDeviceDisplayName(client)},
                 AudioBackend::Jack,
                 client});
        }
    }
    makeIdentifiersUnique(devices);
    return devices;
}

std::vector<AudioDeviceInfo> listOutputDevices(jackio::JackSession* jack) {
    std::vector<AudioDeviceInfo> devices = listJackOutputDevices(jack);
    for (const AudioBackend backend : {AudioBackend::Pulse, AudioBackend::Alsa}) {
        for (const std::string& name : rtAudioOutputDeviceNames(backend)) {
            devices.push_back({{audioDeviceIdentifier(backend, name),
                                std::string(backendTag(backend)) + ": " + name},
                               backend,
                               name});
        }
    }
    // The JACK entries are unique already and lead the list, so this pass can only move PulseAudio
    // or ALSA entries.
    makeIdentifiersUnique(devices);
    return devices;
}

}  // namespace vq
