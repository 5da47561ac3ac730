#include "ServerFaultLog.h"

#include <cstdlib>
#include <fstream>
#include <regex>

namespace vq::testing {
namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::streamoff sizeOf(const std::string& path) {
    std::ifstream log(path, std::ios::binary | std::ios::ate);
    return log ? static_cast<std::streamoff>(log.tellg()) : 0;
}

// scripts/lib/pipewire has the graph log each cycle that did not finish in
// time (the sink plays it silent and a late stream's period is dropped) at its
// nodes' debug level; only those of the graph our sink drives count. A burst is
// rate-limited into "N events suppressed".
ServerFaultLog::Source pipeWireGraphLog() {
    return {environment("VQ_PIPEWIRE_LOG"),
            "\\(" + environment("VQ_PIPEWIRE_SINK") +
                "-[0-9]+\\) graph not finished|([0-9]+) events suppressed"};
}

}  // namespace

ServerFaultLog::ServerFaultLog(std::vector<Source> sources) {
    for (const Source& source : sources) {
        if (!source.path.empty()) {
            readers_.push_back({source.path, std::regex(source.fault), sizeOf(source.path)});
        }
    }
}

ServerFaultLog ServerFaultLog::pulseServer() {
    if (!environment("VQ_PIPEWIRE_LOG").empty()) {
        // A stream that ran dry (ours) or a recording that was not read in time
        // (parec's), as PipeWire's PulseAudio layer reports them to its clients.
        return ServerFaultLog(
            {pipeWireGraphLog(), {environment("VQ_PIPEWIRE_PULSE_LOG"), "UNDERFLOW|OVERFLOW"}});
    }
    // At the debug level PulseAudio logs each under-run of a stream it plays
    // ("Implicit underrun of 'NAME'").
    return ServerFaultLog({{environment("VQ_PULSE_LOG"), "nderrun of '"}});
}

ServerFaultLog ServerFaultLog::pipeWireGraph() {
    return ServerFaultLog({pipeWireGraphLog()});
}

std::uint64_t ServerFaultLog::take() {
    std::uint64_t count = 0;
    for (Reader& reader : readers_) {
        std::ifstream log(reader.path, std::ios::binary);
        log.seekg(reader.offset);
        for (std::string line; std::getline(log, line);) {
            if (log.eof()) {
                break;  // no newline yet: the server is still writing it
            }
            reader.offset += static_cast<std::streamoff>(line.size()) + 1;
            std::smatch match;
            if (std::regex_search(line, match, reader.fault)) {
                count += match[1].matched ? std::stoull(match[1]) : 1;
            }
        }
    }
    return count;
}

}  // namespace vq::testing
