#pragma once

#include <QObject>
#include <cstdint>
#include <memory>
#include <string>

#include "osc/OscServer.h"
#include "osc/OscTarget.h"

namespace vq {

namespace jackio {
class JackSession;
}

class EncoderWatcher;
class ViewController;

// OSC remote control of the main controller: the server's calls become the
// same actions the window's controls take (and are stored the same way), and
// the time the display shows is published to the server's subscribers at
// each display tick and change of the encoder. Lives on the main thread;
// destroyed before the controller and watcher it holds.
class RemoteControl : public QObject, public osc::OscTarget {
    Q_OBJECT

  public:
    RemoteControl(ViewController& controller, const EncoderWatcher& watcher,
                  const std::string& bindAddress, std::uint16_t port,
                  std::shared_ptr<jackio::JackSession> jack = nullptr);

    // Why OSC does not listen; empty when it does.
    const std::string& problem() const { return server_.problem(); }

    void start() override;
    void stop() override;
    void pause() override;
    void resume() override;
    std::string goToSeconds(double seconds) override;
    std::string goToText(std::string_view text) override;
    std::string setFps(std::string_view name) override;
    std::string setKind(std::string_view name) override;
    std::string setOffset(std::string_view text) override;
    std::vector<OutputLine> outputs() override;
    std::string setOutputEnabled(int id, bool enabled) override;
    std::string setOutputOffset(int id, std::string_view text) override;
    std::string setSource(std::string_view text) override;
    SourceLine source() override;

  private:
    void publish();

    ViewController& controller_;
    std::shared_ptr<jackio::JackSession> jack_;  // the sources listen through it
    osc::OscServer server_;
};

}  // namespace vq
