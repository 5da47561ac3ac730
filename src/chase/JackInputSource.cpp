/*
 * Keeps a JACK input port open for a derived decoder and hands over what it decoded. takeFrames()
 * doubles as the retry timer: a missing or dead port is reopened from there, so nothing reconnects
 * unless the owner keeps calling it.
 */
#include "chase/JackInputSource.h"

#include "jackio/JackSession.h"

namespace vq::chase {
namespace {

// How often a source with no port is tried again.
constexpr std::int64_t kRetryNs = 2'000'000'000;

}  // namespace

JackInputSource::JackInputSource(std::shared_ptr<jackio::JackSession> jack, std::string portName,
                                 jackio::PortType type, std::string from, std::string label)
    : jack_(std::move(jack)),
      portName_(std::move(portName)),
      type_(type),
      from_(std::move(from)),
      label_(std::move(label)) {}

JackInputSource::~JackInputSource() {
    // Does nothing when the derived destructor has already closed the port.
    close();
}

void JackInputSource::close() {
    if (port_) {
        port_->detach();
        port_.reset();
    }
}

void JackInputSource::open() {
    // Noted before the attempt, so a failed one also waits the full kRetryNs.
    lastTryNs_ = steadyNowNs();
    close();
    std::string error = jack_ ? std::string() : "no JACK";
    std::unique_ptr<jackio::JackPort> port =
        jack_ ? jack_->openInput(portName_, type_, from_, error) : nullptr;
    if (port) {
        // Everything the cycles use is set up before attach(), because process() may run on JACK's
        // thread from then on.
        clock_.reset();
        clock_.setCaptureLatency(port->captureLatency());
        prepare(*port);
        port_ = std::move(port);
        port_->attach(*this);
    }
    std::lock_guard lock(problemLock_);
    problem_ = error;
}

void JackInputSource::takeFrames(std::vector<engine::SourceFrame>& into) {
    if ((!port_ || !port_->alive()) && steadyNowNs() - lastTryNs_ >= kRetryNs) {
        open();
    }
    heard_.takeAll(into);
}

std::string JackInputSource::problem() const {
    std::lock_guard lock(problemLock_);
    // A stored error from open() takes precedence over this message.
    if (problem_.empty() && port_ && !port_->alive()) {
        return "the JACK server went away";
    }
    return problem_;
}

}  // namespace vq::chase
