#pragma once

#include <cstdint>
#include <ios>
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
        std::vector<std::string> faults;  // a line holding any of these is a fault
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
        Source source;
        std::streamoff offset = 0;
    };
    std::vector<Reader> readers_;
};

}  // namespace vq::testing
