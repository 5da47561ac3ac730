#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ntc/NTCDeviceAbstract.h"

namespace vq {

struct SyncSample {
    std::int64_t receivedAt = 0;  // steady-clock nanoseconds
    double masterClock = 0;       // the probe's clock, seconds
};

// The receiving NTC endpoint. Asks for a master every 10 seconds (on port 1313,
// to the master's address or the group), answers the master's latency probes,
// sets its device clock from the clock times 60 probes carry, and follows the
// master's play, pause, stop and sync packets.
//
// The slave follows the source name it carries itself (a packet whose source
// name does not begin with it is dropped) and, once it has answered a probe,
// only the host that sent it.
//
// Threads: the owner calls construction, start, stop, the teardown and the
// reads of time and state; the listener's receive thread runs decodeData and the
// callback; the ask thread runs the asks.
class NTCSlave : public NTCDeviceAbstract {
  public:
    static constexpr std::uint16_t kListenPort = 1312;
    static constexpr std::uint16_t kMasterPort = 1313;
    static constexpr std::size_t kSamplesPerSync = 60;
    static constexpr double kAskIntervalSeconds = 10.0;

    // Handed every applied packet (and each synchronisation) on the receive
    // thread; the data is valid only during the call.
    using Callback = std::function<void(const NTCData* data)>;

    // With an empty masterAddress the asks go to the group `address`.
    // "open: ..." is thrown when the ask socket cannot be opened.
    NTCSlave(const std::string& name, const std::string& address, const std::string& masterAddress);
    ~NTCSlave() override;

    // Starts receiving on port 1312 and asking. A second start while the slave
    // asks is refused (returns false, nothing changes); a start after stop
    // starts again. Errors of the listener ("bind: ...") are thrown.
    bool start(Callback callback);
    // Ends the asks and waits for the ask thread; the listener keeps receiving.
    void stop();
    bool isConnected() const override;

    std::string getAddress() const;
    void setAddress(const std::string& address);
    void setMasterAddress(const std::string& masterAddress);

    // True once the device clock has been set from a master's probes.
    bool isSynchronised() const { return synchronised_.load(); }
    // The host whose probe the slave answered first and now follows; empty
    // before the first probe.
    std::string masterHost() const;

    // The listener's callback.
    void decodeData(const unsigned char* data, unsigned long size, const std::string& sender);

  private:
    void handlePacket(const ntc_packet_t& packet, const std::string& sender);
    // Records a probe, answers it, and synchronises after 60; true when it did.
    bool handleProbe(const ntc_packet_t& packet, std::int64_t receivedAt, double masterClock);
    void askLoop();
    void callBack(const NTCData& data);

    std::unique_ptr<SocketSender> askSender_;
    // Made on the first probe; used only on the receive thread (and destroyed
    // after it has ended).
    std::unique_ptr<SocketSender> replySender_;
    mutable std::mutex masterHostLock_;  // guards masterHost_
    std::string masterHost_;

    std::mutex threadLock_;  // serialises starting and stopping askThread_
    std::thread askThread_;
    std::atomic<bool> running_{false};

    // Written by start only while the listener is stopped; read by decodeData.
    Callback callback_;

    std::mutex syncLock_;  // guards syncSamples_
    std::vector<SyncSample> syncSamples_;
    std::atomic<bool> synchronised_{false};
};

}  // namespace vq
