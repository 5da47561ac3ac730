#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/RetryThread.h"
#include "core/TimecodeEncoder.h"
#include "ntc/NtcOutputInfo.h"

namespace vq {

class NTCMaster;
class DNSSDRegistration;

// Puts the running timecode on the network: the first start runs an NTCMaster,
// which stays until the encoder is destroyed; a stop pauses it (its slaves hold
// the time, and slaves that ask find it), every start plays it from where it
// stopped (or the time set meanwhile). The service "ntc" of type "_ntc._udp" is
// announced from the first start until the encoder is destroyed.
//
// Besides the announcements of the contract, start announces "isMulticast" and
// "ifindex" around the creation of its master; no value is kept under them.
//
// When the master cannot be set up (port 1313 held by a program that does not
// share it, no permission), the encoder still plays as asked: statusText() says
// what it waits for, and a retry every kRetryPeriod starts the master once the
// port is free. A missing service daemon does not stop the output either: it is
// reported the same way, isAnnounced() stays false, and the service is
// registered again when the daemon comes (back).
//
// The operations belong to the main thread; the retries run on a thread of
// their own, which masterLock_ keeps apart from them.
class NTCEncoderObject : public TimecodeEncoder, public NtcOutputInfo {
  public:
    static constexpr const char* kSourceName = "Velloquarnite";
    static constexpr const char* kGroupAddress = "224.0.0.123";
    static constexpr const char* kServiceName = "ntc";
    static constexpr const char* kServiceType = "_ntc._udp";
    static constexpr int kServicePort = 9999;
    static constexpr std::chrono::milliseconds kRetryPeriod{500};

    // With a key file, the master signs every datagram and takes only signed
    // ones. A key that cannot be used (the file missing, too short, readable by
    // others) keeps the master from running (never unsigned): statusText()
    // says why, and the retries take the key once the file is right.
    explicit NTCEncoderObject(std::string keyFile = {});
    ~NTCEncoderObject() override;

    // In time-of-day mode the master's timecode is the time of day (offset
    // applied): anchored at start, and again by tick when the wall clock has
    // moved from it by more than a millisecond (a step, a slew, midnight).
    void start() override;
    void tick() override;
    void pause() override;
    void unpause() override;
    void stop() override;

    // The master's timecode; without a master, the time the next one starts at.
    double currentTimeSeconds() const override;
    // Moves the master's timecode, or the next master's start without one.
    void setCurrentTimeSeconds(double seconds) override;
    std::optional<std::string> currentTimeString() const override;

    // The time's label at the current rate ("HH : MM : SS ; FF" when it counts
    // drop-frame), hours not wrapped at 24. A negative or non-finite time shows
    // as 00 : 00 : 00 : 00.
    std::string convertTimeToString(double seconds) const;

    // True while a master exists: from a successful start until destruction.
    bool hasMaster() const override;
    // True while the service announcement is registered with the daemon.
    bool isAnnounced() const override;
    std::string keyFile() const override { return keyFile_; }
    // "authenticated" with a key file, "unauthenticated" without: what the
    // status line shows after the kind.
    std::string outputName() const override;

    // Interface name -> IPv4 address text; the last address of an interface wins.
    static std::map<std::string, std::string> interfacesIps();
    // Interface name -> "Label (address / name)" for every interface with an
    // IPv4 address other than 127.0.0.1; the label is "Wi-Fi" for a wireless
    // interface and "Ethernet" otherwise.
    static std::map<std::string, std::string> getInterfaces();
    // The same as getInterfaces.
    static std::map<std::string, std::string> interfacesNames();

  private:
    // The time of day now as the master's timecode, in seconds.
    double timeOfDaySeconds() const;
    double offsetSeconds() const;
    // What the master carries for a position: with the offset it runs with.
    double carried(double position) const;
    // These run with masterLock_ held.
    void createMaster();
    void startMaster();
    void tickMaster();
    void createRegistration();
    void updateStatusText();
    void retry();
    // The master while the encoder plays; none while stopped.
    NTCMaster* running() const;

    mutable std::mutex masterLock_;  // guards every member below but retry_
    const std::string keyFile_;
    std::unique_ptr<NTCMaster> sender_;  // outlives the registration below
    double stoppedAt_ = 0.0;             // the time while stopped
    double appliedOffset_ = 0.0;         // seconds the running master carries beyond the position
    std::unique_ptr<DNSSDRegistration> registration_;
    // Why the master or the announcement is missing; combined into statusText.
    std::string masterProblem_;
    std::string announceProblem_;
    std::unique_ptr<RetryThread> retry_;  // from the first start until destruction
};

}  // namespace vq
