#include "ntc/NTCEncoderObject.h"

#include <cmath>
#include <cstdint>
#include <exception>
#include <iostream>

#include "core/TimecodeText.h"
#include "dnssd/DNSSDRegistration.h"
#include "ntc/NTCMaster.h"
#include "ntc/NetworkInterfaces.h"

namespace vq {

NTCEncoderObject::NTCEncoderObject() = default;

// Members go in reverse order: the registration, declared after the master, is
// withdrawn before the master goes.
NTCEncoderObject::~NTCEncoderObject() = default;

void NTCEncoderObject::start() {
    TimecodeEncoder::start();  // runs our stop: any earlier master is gone
    createMaster();
    createRegistration();
    updateStatusText();
    if (!sender_) {
        // Without a master nothing goes out: say so rather than look as if
        // playing. The next start tries again.
        TimecodeEncoder::stop();
        return;
    }
    sender_->play();
}

void NTCEncoderObject::pause() {
    TimecodeEncoder::pause();
    if (sender_) {
        sender_->pause();
    }
}

void NTCEncoderObject::unpause() {
    TimecodeEncoder::unpause();
    if (sender_) {
        sender_->play();
    }
}

void NTCEncoderObject::stop() {
    TimecodeEncoder::stop();
    if (sender_) {
        sender_->pause();
        sender_.reset();
    }
}

double NTCEncoderObject::currentTimeSeconds() const {
    return sender_ ? sender_->getTime() : 0.0;
}

void NTCEncoderObject::setCurrentTimeSeconds(double seconds) {
    if (sender_) {
        sender_->setTime(seconds);
    }
}

std::optional<std::string> NTCEncoderObject::currentTimeString() const {
    return convertTimeToString(currentTimeSeconds());
}

std::string NTCEncoderObject::convertTimeToString(double seconds) const {
    const double rate = fps();
    const double frames = std::floor(rate * seconds);
    // Out of the range of a frame count (negative, not a number, beyond 64
    // bits) or without a usable rate there is no defined field to show.
    if (!(rate > 0) || !std::isfinite(rate) || !(frames >= 0) || frames >= 0x1p64) {
        return formatTimecode(0, 0, 0, 0);
    }
    const auto n = static_cast<std::uint64_t>(frames);
    const auto frame = static_cast<std::uint64_t>(std::fmod(static_cast<double>(n), rate));
    const auto s = static_cast<std::uint64_t>(static_cast<double>(n) / rate);
    const std::uint64_t hours = s / 3600;
    const std::uint64_t rest = s - hours * 3600;
    const std::uint64_t minutes = rest / 60;
    const std::uint64_t secs = rest - minutes * 60;
    return formatTimecode(static_cast<std::int64_t>(hours), static_cast<std::int64_t>(minutes),
                          static_cast<std::int64_t>(secs), static_cast<std::int64_t>(frame));
}

bool NTCEncoderObject::isAnnounced() const {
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
    willChange("isMulticast");
    willChange("ifindex");
    try {
        sender_ = std::make_unique<NTCMaster>(kSourceName, kGroupAddress);
        masterProblem_.clear();
    } catch (const std::exception& e) {
        masterProblem_ = std::string("NTC output unavailable: cannot listen on UDP port ") +
                         std::to_string(NTCMaster::kListenPort) + " (" + e.what() + ")";
        std::cerr << masterProblem_ << "\n";
    }
    didChange("ifindex");
    didChange("isMulticast");
}

void NTCEncoderObject::createRegistration() {
    // Made once and kept; a registration that the daemon refused (none running)
    // is offered again on the next start, which registers at most once.
    try {
        if (!registration_) {
            registration_ = std::make_unique<DNSSDRegistration>(kServiceName, kServiceType,
                                                                kServicePort, TxtRecord{});
        }
        if (!registration_->isActive()) {
            registration_->start();
        }
    } catch (const std::exception& e) {
        std::cerr << "Exception: " << e.what() << "\n";
    }
    if (isAnnounced()) {
        announceProblem_.clear();
        return;
    }
    const bool reported = !announceProblem_.empty();
    announceProblem_ = "NTC service not announced: no DNS-SD service daemon (avahi-daemon)";
    if (!reported) {
        std::cerr << announceProblem_ << "\n";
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
