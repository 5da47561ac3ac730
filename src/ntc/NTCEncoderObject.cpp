#include "ntc/NTCEncoderObject.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "core/TimecodeText.h"
#include "dnssd/DNSSDRegistration.h"
#include "log/Log.h"
#include "ntc/NTCMaster.h"
#include "ntc/NetworkInterfaces.h"

namespace vq {

NTCEncoderObject::NTCEncoderObject(std::string keyFile) : keyFile_(std::move(keyFile)) {}

std::string NTCEncoderObject::outputName() const {
    return keyFile_.empty() ? "unauthenticated" : "authenticated";
}

// The retry thread goes first (it touches everything else); then, in reverse
// order, the registration, declared after the master, is withdrawn before the
// master goes.
NTCEncoderObject::~NTCEncoderObject() {
    retry_.reset();
}

void NTCEncoderObject::start() {
    TimecodeEncoder::start();  // runs our stop: any earlier master is gone, its time kept
    willChange("isMulticast");
    willChange("ifindex");
    {
        std::lock_guard lock(masterLock_);
        if (sender_) {
            startMaster();  // the slaves it knows play on, scheduled as any play
        } else {
            createMaster();
        }
        createRegistration();
        updateStatusText();
    }
    didChange("ifindex");
    didChange("isMulticast");
    // Without a master nothing goes out, but the encoder plays as asked: its
    // status says what it waits for, and the master starts when the port is free.
    if (!retry_) {
        retry_ = std::make_unique<RetryThread>(kRetryPeriod, [this] { retry(); });
    }
}

void NTCEncoderObject::retry() {
    std::lock_guard lock(masterLock_);
    if (isPlaying() && !sender_) {
        createMaster();
    }
    if (registration_ && !registration_->isActive()) {
        createRegistration();
    }
    updateStatusText();
}

void NTCEncoderObject::startMaster() {
    appliedOffset_ = followsWallClock() ? 0.0 : offsetSeconds();
    sender_->setTime(followsWallClock() ? timeOfDaySeconds() : carried(stoppedAt_));
    if (isPaused()) {
        sender_->pause();
    } else {
        sender_->play();
    }
    // The play begins a lead ahead from where the time stood; on the wall
    // clock the time has run on meanwhile.
    tickMaster();
}

namespace {
// Closer than this the master and the wall clock count as one (the packets
// carry milliseconds).
constexpr double kWallClockToleranceSeconds = 0.001;
}  // namespace

void NTCEncoderObject::tick() {
    std::lock_guard lock(masterLock_);
    tickMaster();
}

void NTCEncoderObject::tickMaster() {
    if (!running()) {
        return;
    }
    if (!followsWallClock()) {
        // A new offset moves what goes out, not the position.
        const double position = sender_->getTime() - appliedOffset_;
        if (offsetSeconds() != appliedOffset_) {
            appliedOffset_ = offsetSeconds();
            sender_->setTime(carried(position));
        }
        return;
    }
    const double wanted = timeOfDaySeconds();
    if (std::abs(sender_->getTime() - wanted) > kWallClockToleranceSeconds) {
        sender_->setTime(wanted);
    }
}

double NTCEncoderObject::offsetSeconds() const {
    const FrameRate& rate = frameRate();
    return static_cast<double>(timeSource().offsetFrames(rate)) / rate.rate;
}

// A packet cannot carry a time before zero: an offset that would take it
// there holds it at zero.
double NTCEncoderObject::carried(double position) const {
    return std::max(position + appliedOffset_, 0.0);
}

double NTCEncoderObject::timeOfDaySeconds() const {
    const TimeSource& source = timeSource();
    const FrameRate& rate = frameRate();
    const std::int64_t now = source.clock().realtimeNs();
    const TimeSource::DayFrame frame = source.dayFrameAt(now, rate);
    return static_cast<double>(source.offsetWithinDay(frame.frame, rate)) / rate.rate +
           static_cast<double>(now - frame.beginNs) / 1e9;
}

// While stopped the master stays paused: the time stands and the transport
// calls do not move it.
void NTCEncoderObject::pause() {
    TimecodeEncoder::pause();
    std::lock_guard lock(masterLock_);
    if (running()) {
        sender_->pause();
    }
}

void NTCEncoderObject::unpause() {
    TimecodeEncoder::unpause();
    std::lock_guard lock(masterLock_);
    if (running()) {
        sender_->play();
    }
}

void NTCEncoderObject::stop() {
    const bool wasPlaying = isPlaying();
    TimecodeEncoder::stop();
    std::lock_guard lock(masterLock_);
    if (sender_ && wasPlaying) {
        stoppedAt_ = followsWallClock() ? 0.0 : sender_->getTime() - appliedOffset_;
        // Slaves hold the time rather than go to zero, as the position does
        // here. The master stays: the next start tells its slaves to play, and
        // a slave that asks meanwhile finds it stopped.
        sender_->pause();
    }
}

NTCMaster* NTCEncoderObject::running() const {
    return isPlaying() ? sender_.get() : nullptr;
}

double NTCEncoderObject::currentTimeSeconds() const {
    std::lock_guard lock(masterLock_);
    if (!running()) {
        return followsWallClock() ? timeOfDaySeconds() : stoppedAt_;
    }
    return sender_->getTime() - appliedOffset_;
}

void NTCEncoderObject::setCurrentTimeSeconds(double seconds) {
    if (!(seconds >= 0.0) || !std::isfinite(seconds) || followsWallClock()) {
        return;  // a packet cannot carry it
    }
    std::lock_guard lock(masterLock_);
    if (!running()) {
        stoppedAt_ = seconds;
    }
    if (sender_) {
        sender_->setTime(carried(seconds));  // stopped too: its slaves locate with it
    }
}

std::optional<std::string> NTCEncoderObject::currentTimeString() const {
    // What goes out: the position with the offset.
    std::lock_guard lock(masterLock_);
    if (!running() && !followsWallClock()) {
        return convertTimeToString(std::max(stoppedAt_ + offsetSeconds(), 0.0));
    }
    return convertTimeToString(running() ? sender_->getTime() : timeOfDaySeconds());
}

std::string NTCEncoderObject::convertTimeToString(double seconds) const {
    return secondsToString(seconds, frameRate());
}

bool NTCEncoderObject::hasMaster() const {
    std::lock_guard lock(masterLock_);
    return sender_ != nullptr;
}

bool NTCEncoderObject::isAnnounced() const {
    std::lock_guard lock(masterLock_);
    return registration_ && registration_->isActive();
}

std::map<std::string, std::string> NTCEncoderObject::interfacesIps() {
    return interfaceIPv4Addresses();
}

std::map<std::string, std::string> NTCEncoderObject::getInterfaces() {
    return labelInterfaces(interfacesIps(), listNetworkInterfaces());
}

std::map<std::string, std::string> NTCEncoderObject::interfacesNames() {
    return getInterfaces();
}

void NTCEncoderObject::createMaster() {
    std::optional<NTCKey> key;
    if (!keyFile_.empty()) {
        try {
            key = loadNtcKeyFile(keyFile_);
        } catch (const std::exception& e) {
            // Never unsigned instead: slaves that require the key would not
            // follow, and the others would follow anyone.
            const std::string problem = std::string("NTC output: not sending: ") + e.what();
            if (problem != masterProblem_) {
                log::warning(log::lcNtc, problem);
            }
            masterProblem_ = problem;
            return;
        }
    }
    try {
        sender_.reset();  // one master per host: the old one lets go first
        sender_ = std::make_unique<NTCMaster>(kSourceName, kGroupAddress, std::move(key));
        masterProblem_.clear();
        startMaster();
    } catch (const std::exception& e) {
        const std::string problem = std::string("NTC output: waiting for UDP port ") +
                                    std::to_string(NTCMaster::kListenPort) + " (" + e.what() + ")";
        if (problem != masterProblem_) {
            log::warning(log::lcNtc, problem);
        }
        masterProblem_ = problem;
    }
}

void NTCEncoderObject::createRegistration() {
    // Made once and kept; a registration that the daemon refused (none running)
    // or dropped (it went away) is offered again by the retries, which
    // register at most once.
    try {
        if (!registration_) {
            registration_ = std::make_unique<DNSSDRegistration>(kServiceName, kServiceType,
                                                                kServicePort, TxtRecord{});
        }
        if (!registration_->isActive()) {
            registration_->start();
        }
    } catch (const std::exception&) {
        // Refused like a missing daemon: reported below, once.
    }
    if (registration_ && registration_->isActive()) {
        announceProblem_.clear();
        return;
    }
    const bool reported = !announceProblem_.empty();
    announceProblem_ = "NTC service not announced: no DNS-SD service daemon (avahi-daemon)";
    if (!reported) {
        log::warning(log::lcNtc, announceProblem_);
    }
}

void NTCEncoderObject::updateStatusText() {
    std::string text = masterProblem_;
    if (!announceProblem_.empty()) {
        text += (text.empty() ? "" : "; ") + announceProblem_;
    }
    setStatusText(std::move(text));
}

}  // namespace vq
