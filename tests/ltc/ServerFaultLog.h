#pragma once

#include <cstdint>
#include <ios>
#include <regex>
#include <string>
#include <vector>

namespace vq::testing {

// Faults an audio server wrote to its own log, for those the program cannot be
// told of: RtAudio reports no under-run of a PulseAudio stream, and PipeWire
// reports a graph cycle that did not finish in time to none of its JACK
// clients. A line naming a fault counts once; lines written before this
// object was made do not count.
class ServerFaultLog {
  public:
    struct Source {
        std::string path;
        // A line this regular expression finds is a fault; as many as its first
        // group counts when that group takes part in the match.
        std::string fault;
    };

    explicit ServerFaultLog(std::vector<Source> sources);

    // The server behind PULSE_SERVER: PipeWire's PulseAudio layer and its graph
    // when the test runs against PipeWire, otherwise the sandbox's PulseAudio.
    static ServerFaultLog pulseServer();
    // PipeWire's graph when the test runs against PipeWire; nothing otherwise (a
    // JACK server tells its clients of its xruns itself).
    static ServerFaultLog pipeWireGraph();

    // Faults logged since the last call (or since construction). A line still
    // being written is left for the next call.
    std::uint64_t take();

  private:
    struct Reader {
        std::string path;
        std::regex fault;
        std::streamoff offset = 0;
    };
    std::vector<Reader> readers_;
};

}  // namespace vq::testing
