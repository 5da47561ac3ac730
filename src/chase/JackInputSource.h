#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "chase/HeardFrames.h"
#include "chase/JackCycleClock.h"
#include "engine/ChaseSource.h"
#include "jackio/JackPort.h"

namespace vq::jackio {
class JackSession;
}

namespace vq::chase {

// A source read from an input port of the program's JACK client, connected
// from the port named (a capture port, another program's output). The port
// is opened by the derived source's constructor (open()), and opened again
// every couple of seconds from the owner's thread while the server is not
// there or has gone. What the derived source decodes on JACK's thread goes
// into heard_, placed on the steady clock through clock_.
class JackInputSource : public engine::ChaseSource, protected jackio::PortProcessor {
  public:
    ~JackInputSource() override;
    JackInputSource(const JackInputSource&) = delete;
    JackInputSource& operator=(const JackInputSource&) = delete;

    std::string label() const override { return label_; }
    void takeFrames(std::vector<engine::SourceFrame>& into) override;
    std::string problem() const override;

  protected:
    JackInputSource(std::shared_ptr<jackio::JackSession> jack, std::string portName,
                    jackio::PortType type, std::string from, std::string label);
    void open();
    // Stops the cycles; a derived source calls it first in its destructor,
    // before what its processing uses goes.
    void close();
    // A new port is about to run (no cycle is inside the processor): what
    // the decoding keeps starts again.
    virtual void prepare(const jackio::JackPort& port) = 0;
    bool listening() const { return port_ != nullptr; }

    JackCycleClock clock_;  // JACK's thread
    HeardFrames heard_;

  private:
    const std::shared_ptr<jackio::JackSession> jack_;
    const std::string portName_;
    const jackio::PortType type_;
    const std::string from_;
    const std::string label_;

    // Owner's thread.
    std::unique_ptr<jackio::JackPort> port_;
    std::int64_t lastTryNs_ = 0;
    mutable std::mutex problemLock_;  // guards problem_
    std::string problem_;
};

}  // namespace vq::chase
