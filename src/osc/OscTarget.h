#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vq::osc {

// What the remote control drives. Called on the thread that runs the server's
// event loop (the main thread). The methods that take a value return why
// they refused it, empty when they did what was asked.
class OscTarget {
  public:
    virtual ~OscTarget() = default;

    virtual void start() = 0;
    virtual void stop() = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual std::string goToSeconds(double seconds) = 0;
    // A time as typed ("01:00:00:00", "01:00:00;00", seconds), at the rate in use.
    virtual std::string goToText(std::string_view text) = 0;
    virtual std::string setFps(std::string_view name) = 0;
    virtual std::string setKind(std::string_view name) = 0;
    virtual std::string setOffset(std::string_view text) = 0;

    // One output of the set, as /velloquarnite/outputs answers it.
    struct OutputLine {
        int id = 0;
        std::string kind;  // "ltc"
        bool enabled = true;
        std::string offset;  // "-40ms", "0"
        std::string state;   // "sending", "waiting", "error", "off"
        std::string reason;  // why it does not send; empty when it does
    };
    virtual std::vector<OutputLine> outputs() = 0;
    virtual std::string setOutputEnabled(int id, bool enabled) = 0;
    // An offset as --output takes it ("-40ms", "+2f", "-00:00:00:02").
    virtual std::string setOutputOffset(int id, std::string_view text) = 0;

    // A source as --source takes it ("artnet:interface=eth0,lock=5", "tod").
    virtual std::string setSource(std::string_view text) = 0;
    // The source in use and how it is heard, as /velloquarnite/source answers it.
    struct SourceLine {
        std::string text;    // as setSource takes it: "ltc:port=system:capture_1", "free"
        std::string status;  // "LTC in: locked 25"; empty for free running and the time of day
        friend bool operator==(const SourceLine&, const SourceLine&) = default;
    };
    virtual SourceLine source() = 0;
};

}  // namespace vq::osc
