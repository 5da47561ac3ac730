#pragma once

#include <string>
#include <string_view>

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
};

}  // namespace vq::osc
