#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pacing/SteadyClock.h"

namespace vq::jackio {
class JackSession;
}

namespace vq::mtc {

// A MIDI message (a quarter frame, or a full-frame SysEx) and the
// steady-clock moment it belongs to. Fixed size, so queues never allocate.
struct MidiMessage {
    static constexpr std::size_t kMaxSize = 10;  // a full-frame SysEx
    std::int64_t dueNs = 0;  // std::chrono::steady_clock, nanoseconds since its epoch
    std::array<std::uint8_t, kMaxSize> bytes{};
    std::uint8_t size = 0;
};

using pacing::steadyNowNs;

// Where the timing loop's messages go.
class MidiOutput {
  public:
    virtual ~MidiOutput() = default;

    // How long before its due moment a message may be handed over. An output
    // that places messages by their due time itself (JACK) asks for them early,
    // so that a late wake-up of the loop costs no accuracy.
    virtual std::chrono::nanoseconds lead() const { return std::chrono::nanoseconds{0}; }

    // Called on the timing loop only. Never blocks and never allocates; a message
    // that finds the output's queue full is dropped.
    virtual void send(const MidiMessage& message) = 0;

    // "JACK port Velloquarnite:mtc_out", "ALSA sequencer port Velloquarnite MTC".
    virtual std::string description() const = 0;

    // False once the system behind the output has gone away (JACK server quit).
    virtual bool alive() const { return true; }

    // Connects again to the ports it had that are back now (JACK); called on
    // the encoder's retry thread, never on the timing loop.
    virtual void restoreConnections() {}
    // The ports this output is connected to now, where the system tells (JACK).
    virtual std::optional<std::vector<std::string>> connections() const { return std::nullopt; }
    // What went wrong first when messages were lost (a full queue, a refused
    // send), empty while none was. Read on another thread than the sender's.
    virtual std::string sendFailure() const { return {}; }
};

// JACK when `jack` is given and a server answers, else the ALSA sequencer.
// nullptr when neither is available; `problem` then says why, per back end.
std::unique_ptr<MidiOutput> openMidiOutput(const std::shared_ptr<jackio::JackSession>& jack,
                                           std::string& problem);

}  // namespace vq::mtc
