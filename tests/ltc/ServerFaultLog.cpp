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

// PipeWire's scripts/lib/pipewire logs the graph's cycles that did not finish
// (each one cuts what every stream in it plays) at the debug level of its
// nodes; a burst of them is rate-limited into "N events suppressed".
ServerFaultLog::Source pipeWireGraphLog() {
    return {environment("VQ_PIPEWIRE_LOG"), {"graph not finished", "events suppressed"}};
}

// How many faults one line reports: "N events suppressed" stands for N.
std::uint64_t faultsIn(const std::string& line, const std::vector<std::string>& faults) {
    for (const std::string& fault : faults) {
        if (line.find(fault) == std::string::npos) {
            continue;
        }
        static const std::regex suppressed("([0-9]+) events suppressed");
        std::smatch match;
        return std::regex_search(line, match, suppressed) ? std::stoull(match[1]) : 1;
    }
    return 0;
}

}  // namespace

ServerFaultLog::ServerFaultLog(std::vector<Source> sources) {
    for (Source& source : sources) {
        if (!source.path.empty()) {
            const std::streamoff end = sizeOf(source.path);
            readers_.push_back({std::move(source), end});
        }
    }
}

ServerFaultLog ServerFaultLog::pulseServer() {
    if (!environment("VQ_PIPEWIRE_LOG").empty()) {
        // A stream that ran dry (ours) or a recording that was not read in time
        // (parec's), as PipeWire's PulseAudio layer reports them to its clients.
        return ServerFaultLog({pipeWireGraphLog(),
                               {environment("VQ_PIPEWIRE_PULSE_LOG"), {"UNDERFLOW", "OVERFLOW"}}});
    }
    // At the debug level PulseAudio logs each under-run of a stream it plays
    // ("Implicit underrun of 'NAME'").
    return ServerFaultLog({{environment("VQ_PULSE_LOG"), {"nderrun of '"}}});
}

ServerFaultLog ServerFaultLog::pipeWireGraph() {
    return ServerFaultLog({pipeWireGraphLog()});
}

std::uint64_t ServerFaultLog::take() {
    std::uint64_t count = 0;
    for (Reader& reader : readers_) {
        std::ifstream log(reader.source.path, std::ios::binary);
        log.seekg(reader.offset);
        for (std::string line; std::getline(log, line);) {
            if (log.eof()) {
                break;  // no newline yet: the server is still writing it
            }
            reader.offset += static_cast<std::streamoff>(line.size()) + 1;
            count += faultsIn(line, reader.source.faults);
        }
    }
    return count;
}

}  // namespace vq::testing
