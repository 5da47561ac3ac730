#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ntc/NTCDeviceAbstract.h"

namespace vq {

struct ProbeSample {
    std::int64_t sentAt = 0;      // steady-clock nanoseconds
    std::int64_t answeredAt = 0;  // 0 until answered
    bool answered = false;
};

// What the master knows of one slave. `lock` guards every field below it.
struct NTCSlaveInfo {
    NTCSlaveInfo(const std::string& slaveAddress, const std::string& masterName);
    // Waits for the probe thread.
    ~NTCSlaveInfo();
    NTCSlaveInfo(const NTCSlaveInfo&) = delete;
    NTCSlaveInfo& operator=(const NTCSlaveInfo&) = delete;

    std::unique_ptr<SocketSender> slaveSender;
    // Started and joined by the listener's receive thread, or joined by the
    // master's teardown once that thread has ended.
    std::thread probeThread;
    std::mutex lock;
    std::vector<ProbeSample> samples;
    std::vector<ntc_packet_t> sentPackets;
    ntc_packet_t packet{};  // every packet to this slave, so seq counts them all
    bool probing = false;
    double latency = 0;  // seconds, mean round trip of the last measurement
    std::int32_t expectedAnswers = 0;
    std::int32_t answers = 0;
};

// The sending NTC endpoint. Listens on port 1313 for slaves' asks and answers,
// measures each slave's latency with a burst of 60 probes on a thread of its
// own, and schedules play, pause and stop twice the largest latency ahead,
// telling every slave the event time less its own latency, then a sync.
//
// Lock order: slavesLock_ before a record's lock. Records are removed only on
// the listener's receive thread (or in the teardown, once it has ended), so that
// thread may use a record after releasing slavesLock_.
class NTCMaster : public NTCDeviceAbstract {
  public:
    static constexpr std::uint16_t kListenPort = 1313;
    static constexpr std::uint16_t kSlavePort = 1312;
    static constexpr int kProbesPerBurst = 60;

    // Starts stopped at timecode 0 and listening; a listener that cannot open,
    // bind or join throws its system_error out of the constructor.
    NTCMaster(const std::string& name, const std::string& address);
    ~NTCMaster() override;

    void play();
    void pause();
    void stop();
    using NTCDeviceAbstract::setTime;
    void setTime(double timecodeSeconds, double clockSeconds) override;

    // The listener's callback; one datagram at a time on its receive thread.
    void askCallback(const unsigned char* data, unsigned long size, const std::string& sender);

    // Addresses of the known slaves, in map order; latency of one (or -1).
    std::vector<std::string> slaveAddresses() const;
    double slaveLatency(const std::string& address) const;

  private:
    void handleDatagram(const unsigned char* data, unsigned long size, const std::string& sender);
    void handleProbePacket(NTCSlaveInfo& slave, const ntc_packet_t& packet);
    double lead() const;                                        // callers hold slavesLock_
    void sendEvent(NTCSlaveInfo& slave, char kind, double at);  // caller holds slave.lock
    void sendSync(NTCSlaveInfo& slave);                         // caller holds slave.lock
    void sendState(NTCSlaveInfo& slave);                        // caller holds slave.lock
    void sendEventToAll(char kind, double at);                  // caller holds slavesLock_
    void sendSyncToAll();                                       // caller holds slavesLock_
    void probeLoop(NTCSlaveInfo& slave);

    mutable std::mutex slavesLock_;  // guards slaves_
    std::map<std::string, std::unique_ptr<NTCSlaveInfo>> slaves_;
    const double probeIntervalMs_ = 1000.0 / 60.0;
    std::atomic<bool> closing_{false};  // set by the teardown: bursts end early
};

}  // namespace vq
