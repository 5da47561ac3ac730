#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vq::mtc::testkit {

// JACK's own MIDI monitor, jack_midi_dump, run as a client of its own and
// listening to one port: an outside judge of what a MIDI port sent.
class JackMidiDump {
  public:
    // One message and the time the monitor printed for it: the frame within
    // the cycle, or with `absoluteTimes` the frames counted since the
    // monitor's first cycle.
    struct TimedMessage {
        std::int64_t frame = 0;
        std::vector<std::uint8_t> bytes;
    };

    // Starts the monitor as client `clientName` and connects `sourcePort` to
    // it with jack_connect, unless `sourcePort` is empty.
    JackMidiDump(const std::string& clientName, const std::string& sourcePort,
                 bool absoluteTimes = false);
    ~JackMidiDump();
    JackMidiDump(const JackMidiDump&) = delete;
    JackMidiDump& operator=(const JackMidiDump&) = delete;

    // Whether the monitor runs (and the source, if given, is connected to it).
    bool ok() const { return connected_; }
    // Every message printed so far, its bytes in order.
    std::vector<std::vector<std::uint8_t>> messages() const;
    std::vector<TimedMessage> timedMessages() const;
    // The frame numbers of the whole quarter-frame cycles among them.
    std::vector<long> framesDecoded() const;

  private:
    std::string outputPath_;
    pid_t pid_ = -1;
    bool connected_ = false;
};

}  // namespace vq::mtc::testkit
