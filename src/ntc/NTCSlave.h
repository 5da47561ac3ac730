#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ntc/DropCounter.h"
#include "ntc/NTCDeviceAbstract.h"

namespace vq {

struct SyncSample {
    std::int64_t receivedAt = 0;  // steady-clock nanoseconds
    double masterClock = 0;       // the probe's clock, seconds
    std::uint32_t seq = 0;
};

// The receiving NTC endpoint. Asks for a master (on port 1313, to the master's
// address or the group) every 0.4 s until one has synchronised it, every 10
// seconds after; answers the master's latency probes, sets its device clock
// from the least-delayed of the probes' clock times, and follows the master's
// play, pause, stop and sync packets.
//
// The slave follows the source name it carries itself (a packet whose source
// name does not begin with it is dropped) and, once it has answered a probe,
// only the host that sent it, until that host has been silent for two of the
// slave's ask periods: then the next host that probes it takes its place.
//
// Threads: the owner calls construction, start, stop, the teardown and the
// reads of time and state; the listener's receive thread runs decodeData and the
// callback; the ask thread runs the asks.
class NTCSlave : public NTCDeviceAbstract {
  public:
    static constexpr std::uint16_t kListenPort = 1312;
    static constexpr std::uint16_t kMasterPort = 1313;
    static constexpr std::size_t kSamplesPerSync = 60;
    // A burst that lost answers still synchronises with this many, once the
    // master's packet after the burst arrives.
    static constexpr std::size_t kMinSamplesPerSync = 30;
    static constexpr double kAskIntervalSeconds = 10.0;
    // Until synchronised. A burst takes about a second, so asking every 0.4 s
    // is what lets a slave be synchronised within 1.5 s of a master appearing.
    static constexpr double kSearchIntervalSeconds = 0.4;
    // Once probes arrive no ask goes out until the burst has ended (the slave
    // synchronised, or the master sent anything but a probe), or until this long
    // after the last probe: a master that takes every ask for a fresh start
    // would otherwise restart its burst and measure nothing.
    static constexpr std::int64_t kBurstQuietNanos = 2'000'000'000;

    // Handed every applied packet (and each synchronisation) on the receive
    // thread; the data is valid only during the call.
    using Callback = std::function<void(const NTCData* data)>;

    // With an empty masterAddress the asks go to the group `address`.
    // "open: ..." is thrown when the ask socket cannot be opened.
    // With a key, asks and answers are signed and only signed packets followed.
    NTCSlave(const std::string& name, const std::string& address, const std::string& masterAddress,
             std::optional<NTCKey> key = std::nullopt);
    // The protocol alone, for tests in virtual time: answers and asks go through
    // `transport`, time comes from `clock`; no socket, no thread (start refuses).
    NTCSlave(const std::string& name, const std::string& address, const std::string& masterAddress,
             NanoClock clock, DatagramTransport& transport,
             std::optional<NTCKey> key = std::nullopt);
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

    // One datagram from `sender`, arrived at `arrival` (clock nanoseconds).
    void decode(const unsigned char* data, unsigned long size, const std::string& sender,
                std::int64_t arrival);
    // The same, arrived now.
    void decodeData(const unsigned char* data, unsigned long size, const std::string& sender);
    // Sends one ask now.
    void ask();
    // With a key: datagrams dropped as unsigned, signed with another key or
    // with a wrong tag; and as replayed. Counted, not printed.
    std::uint64_t unauthenticated() const { return unauthenticated_; }
    std::uint64_t replayed() const { return replayed_; }
    // Sends an ask if the asking rule lets one go now; returns the clock
    // nanoseconds at which the next one may be due.
    std::int64_t askIfDue();

  private:
    // False when the packet comes from a host other than the one followed.
    bool acceptFrom(const std::string& sender, char kind, std::int64_t now);
    void handlePacket(const ntc_packet_t& packet, const std::string& sender, std::int64_t arrival);
    // Records a probe, answers it, and synchronises after 60; true when it did.
    bool handleProbe(const ntc_packet_t& packet, const std::string& sender, std::int64_t receivedAt,
                     double masterClock);
    // Sets the clock from the samples when there are enough; caller holds syncLock_.
    bool synchroniseLocked(std::size_t enough);
    void askLoop();
    void callBack(const NTCData& data);

    std::unique_ptr<SocketSender> sender_;  // asks and answers over UDP
    DatagramTransport* transport_ = nullptr;
    mutable std::mutex askTargetLock_;  // guards askTarget_
    std::string askTarget_;             // the master's address or the group

    mutable std::mutex masterHostLock_;  // guards masterHost_ and lastHeardFromMaster_
    std::string masterHost_;
    std::int64_t lastHeardFromMaster_ = 0;

    std::mutex threadLock_;  // serialises starting and stopping askThread_
    std::thread askThread_;
    std::mutex askLock_;  // guards running_ for the ask thread's waits
    std::condition_variable askWake_;
    bool running_ = false;

    // Written by start only while the listener is stopped; read by decodeData.
    Callback callback_;

    DropCounter wrongSize_{"decodeData : tried to decode non ntc_packet_t"};
    DropCounter wrongIdentifier_{std::string("ntc_pkt_validate: ") +
                                 ntc_pkt_strerror(NTC_PKT_INVALID_ACN_PID)};
    DropCounter wrongSource_{"NTCSocketListener: skip packet from wrong source"};
    DropCounter wrongField_{"NTC slave: dropped a packet with a field out of its range"};

    // The asking rule's memory, clock nanoseconds; written by the ask and the
    // receive thread.
    std::atomic<std::int64_t> lastAskAt_{std::numeric_limits<std::int64_t>::min() / 2};
    std::atomic<std::int64_t> lastProbeAt_{std::numeric_limits<std::int64_t>::min() / 2};
    std::atomic<bool> burstUnderWay_{false};

    // With a key; touched by the receive thread only.
    bool authentic(const ntc_packet_t& packet, const std::string& sender);
    // Counters seen per sending host: a replay from another address must not
    // start the followed master's window afresh.
    static constexpr std::size_t kMaxReplayWindows = 64;
    std::map<std::string, NtcReplayWindow> replays_;
    std::atomic<std::uint64_t> unauthenticated_{0};
    std::atomic<std::uint64_t> replayed_{0};

    mutable std::mutex syncLock_;  // guards syncSamples_ and the clock's parts below
    std::vector<SyncSample> syncSamples_;
    // The probes of the last synchronisation, until the master names the one
    // its path delay was measured on: the clock is set again from that one.
    std::vector<SyncSample> lastBurst_;
    void placeClockLocked(std::uint32_t probeSeq, double delay);
    std::atomic<bool> synchronised_{false};
};

}  // namespace vq
