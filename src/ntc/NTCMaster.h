#pragma once

#include <array>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <string>
#include <unordered_map>
#include <vector>

#include "net/DatagramTransport.h"
#include "net/HostLock.h"
#include "ntc/DropCounter.h"
#include "ntc/LatencyEstimator.h"
#include "ntc/NTCDeviceAbstract.h"

namespace vq {

// What the master knows of one slave address: its packet counter, the burst
// under way and what limits the traffic the address may draw.
struct NTCSlaveRecord {
    static constexpr int kProbes = 60;

    ntc_packet_t packet{};  // every packet to this slave, so seq counts them all
    std::array<std::int64_t, kProbes> sentAt{};         // clock nanoseconds
    std::array<std::int64_t, kProbes> answeredAt{};     // 0 until answered
    std::array<std::uint64_t, kProbes> probeCounter{};  // each probe's signing counter
    std::array<double, kProbes> probeClock{};           // the clock each probe carried, seconds
    NtcReplayWindow replay;      // the counters of this address's signed datagrams
    std::uint32_t firstSeq = 0;  // of the burst under way or last
    int sent = 0;
    int answers = 0;
    std::int64_t burstStart = 0;  // the first probe's due time
    std::int64_t lastProbeAt = 0;
    std::int64_t lastHeard = 0;
    std::int64_t lastBurstStartedAt = std::numeric_limits<std::int64_t>::min() / 2;
    bool probing = false;
    bool queued = false;           // waiting for a burst slot
    bool proven = false;           // has completed a burst: a slave that answers
    bool lastBurstFailed = false;  // too few answers
    // Bursts this address may still start at once; one more each re-ask period.
    double burstAllowance = 0;
    std::int64_t allowanceAt = 0;  // when burstAllowance was last brought up to date
    double latency = 0;            // seconds, median round trip of the last burst
    // From the last burst's quickest probe: nanoseconds from the clock it
    // carried to its arrival at the slave (-1 unknown), and its seq.
    std::int64_t pathDelay = -1;
    std::uint32_t pathProbeSeq = 0;
    // Bytes this address may still draw: twice what was received from it.
    double creditBytes = 0;
    std::uint64_t generation = 0;  // timers of an earlier burst are stale
    bool evictable = false;        // listed in the master's eviction order
    std::list<std::string>::iterator evictionEntry;
};

// What the master dropped or refused, counted instead of printed per packet.
struct NTCMasterCounters {
    std::uint64_t malformed = 0;        // wrong size or identifier, a field out of range
    std::uint64_t unauthenticated = 0;  // with a key: unsigned, another key, a wrong tag
    std::uint64_t replayed = 0;         // with a key: a counter seen before, a wrong echo
    std::uint64_t droppedAnswers = 0;   // duplicate, unknown, late or foreign seq
    std::uint64_t asksDuringBurst = 0;  // absorbed by the burst under way
    std::uint64_t asksRefused = 0;      // an address asking for bursts faster than slaves do
    std::uint64_t recordsRefused = 0;   // no room for a new address
    std::uint64_t recordsEvicted = 0;   // unanswering addresses dropped for new ones
    std::uint64_t recordsExpired = 0;   // silent for three re-ask periods
    std::uint64_t burstsCompleted = 0;
    std::uint64_t burstsFailed = 0;
    std::uint64_t sendFailures = 0;
    std::uint64_t probesSent = 0;
    std::uint64_t bytesSent = 0;
    std::uint64_t bytesReceived = 0;  // of valid probes and answers
};

// The sending NTC endpoint. Listens on port 1313 for slaves' asks and answers,
// measures each slave's latency with a burst of 60 probes 16.7 ms apart, and
// schedules play, pause and stop twice the largest latency ahead, telling every
// slave the event time less its own latency, then a sync.
//
// All protocol work (datagrams, probe timers, answer timeouts, expiry) runs on
// one event loop: the listener's receive thread, whose I/O context also runs
// the master's one timer. The receive path never waits for anything but the
// records' lock, which the owner's transport calls hold only while sending.
//
// Anyone on the network can talk to this endpoint, so what it keeps and sends
// is bounded: records are capped, silent ones expire, an answer counts only for
// the probe it answers, and an address never draws more than twice the bytes
// it sent (the rest of a burst waits for answers).
class NTCMaster : public NTCDeviceAbstract {
  public:
    static constexpr std::uint16_t kListenPort = 1313;
    static constexpr std::uint16_t kSlavePort = 1312;
    static constexpr int kProbesPerBurst = NTCSlaveRecord::kProbes;
    static constexpr std::int64_t kProbeIntervalNanos = 1'000'000'000 / 60;
    // A burst ends this long after its last probe with the answers it has.
    static constexpr std::int64_t kAnswerWaitNanos = 100'000'000;
    static constexpr int kMinAnswers = kProbesPerBurst / 2;
    // A slave asks every 10 s once synchronised.
    static constexpr std::int64_t kReAskNanos = 10'000'000'000;
    // Bursts an address may start within one re-ask period, answering or not:
    // a slave that restarts asks anew, but an ask forged from a slave's address
    // must not draw a burst a second.
    static constexpr double kBurstsPerReAsk = 3;
    static constexpr std::size_t kMaxRecords = 4096;
    // At most this many bursts at once, so at most 60 times as many probes a second.
    static constexpr int kMaxActiveBursts = 1024;
    static constexpr int kReceiveBufferBytes = 8 << 20;
    static constexpr const char* kHostLockName = "velloquarnite-ntc-master-1313";

    // Over UDP: takes this host's master lock, binds port 1313 and joins the
    // group `address`, and runs the event loop. Throws
    // boost::system::system_error when another master runs on this host or the
    // listener cannot open, bind or join.
    // With a key, everything it sends is signed and nothing unsigned is taken:
    // an unsigned ask draws no burst.
    NTCMaster(const std::string& name, const std::string& address,
              std::optional<NTCKey> key = std::nullopt);
    // The protocol alone, for tests in virtual time: sends through `transport`,
    // reads `clock`; no socket and no thread. The caller hands in datagrams with
    // receive() and calls runDue() once nextDeadline() has come.
    NTCMaster(const std::string& name, const std::string& address, NanoClock clock,
              DatagramTransport& transport, std::optional<NTCKey> key = std::nullopt);
    ~NTCMaster() override;

    void play();
    void pause();
    void stop();
    using NTCDeviceAbstract::setTime;
    void setTime(double timecodeSeconds, double clockSeconds) override;

    // One datagram from `sender` that arrived at `arrival` (clock nanoseconds).
    void receive(const unsigned char* data, unsigned long size, const std::string& sender,
                 std::int64_t arrival);
    // Does whatever is due by the clock now.
    void runDue();
    // When runDue next has work; the largest value when none.
    std::int64_t nextDeadline() const;

    // Addresses of the known slaves, in address order; latency of one (or -1).
    std::vector<std::string> slaveAddresses() const;
    double slaveLatency(const std::string& address) const;
    // How the next bursts' latencies are taken; the median unless told.
    void setLatencyEstimator(LatencyEstimator estimator);
    NTCMasterCounters counters() const;
    // What the system granted the listener (0 without one).
    int receiveBufferBytes() const;

  private:
    struct Timer {
        std::int64_t due;
        std::uint64_t order;  // timers due together run in the order they were set
        std::string address;
        std::uint64_t generation;
        bool operator>(const Timer& other) const {
            return due != other.due ? due > other.due : order > other.order;
        }
    };
    using Records = std::unordered_map<std::string, NTCSlaveRecord>;
    struct Outgoing {
        ntc_packet_t packet;
        std::string address;
    };

    // All below: caller holds recordsLock_.
    void receiveLocked(const unsigned char* data, unsigned long size, const std::string& sender,
                       std::int64_t arrival);
    void runDueLocked();
    void flushOutbox();
    void handleAsk(const std::string& address, const ntc_packet_t& ask, std::int64_t now);
    void handleAnswer(const std::string& address, NTCSlaveRecord& record,
                      const ntc_packet_t& answer, std::int64_t arrival, std::int64_t now);
    // With a key: the counter is new from this address (and an answer names
    // the counter of the probe it answers).
    bool fresh(NTCSlaveRecord& record, const ntc_packet_t& packet);
    NTCSlaveRecord* makeRecord(const std::string& address, std::int64_t now);
    void startBurst(const std::string& address, NTCSlaveRecord& record, std::int64_t now);
    void startWaitingBursts(std::int64_t now);
    void advanceBurst(const std::string& address, NTCSlaveRecord& record, std::int64_t now);
    void finishBurst(const std::string& address, NTCSlaveRecord& record, std::int64_t now);
    void schedule(const std::string& address, const NTCSlaveRecord& record, std::int64_t due);
    void expireSilent(std::int64_t now);
    void setEvictable(const std::string& address, NTCSlaveRecord& record, bool evictable);
    void earn(NTCSlaveRecord& record, double bytes);
    // Returns the signing counter (0 without a key).
    std::uint64_t send(const std::string& address, NTCSlaveRecord& record);
    void carryPathDelay(NTCSlaveRecord& record);
    void notePathDelay(NTCSlaveRecord& record) const;
    double lead() const;
    void sendEvent(const std::string& address, NTCSlaveRecord& record, char kind, double at);
    void sendSync(const std::string& address, NTCSlaveRecord& record,
                  const NTCTransportState& state, double clock);
    void sendState(const std::string& address, NTCSlaveRecord& record);
    void sendEventToAll(char kind, double at);
    void sendSyncToAll();
    // The clock nanoseconds at which the device clock next reads a whole millisecond.
    std::int64_t nextWholeMillisecond(std::int64_t nanos) const;

    // Anchors so that timecode − clock is a whole number of milliseconds (the
    // anchor moves by less than half of one): packets carry both cut to whole
    // milliseconds, and with such a difference the two cuts cancel in every
    // slave, ours or another's.
    void anchor(double timecodeSeconds, double clockSeconds);

    void armTimer();  // on the event loop

    DatagramTransport* transport_ = nullptr;
    std::unique_ptr<HostLock> hostLock_;
    std::unique_ptr<SocketSender> sender_;  // the one sending socket over UDP
    std::unique_ptr<boost::asio::steady_timer> timer_;
    std::int64_t armedFor_ = std::numeric_limits<std::int64_t>::max();  // event loop only

    mutable std::mutex recordsLock_;  // guards everything below
    Records records_;
    std::list<std::string> evictionOrder_;  // unproven idle addresses, oldest first
    std::priority_queue<Timer, std::vector<Timer>, std::greater<>> timers_;
    std::queue<std::string> waiting_;  // addresses waiting for a burst slot
    int activeBursts_ = 0;
    std::uint64_t timersSet_ = 0;
    // Bursts start on the next of kStartSlots whole milliseconds in turn, so
    // that slaves asking at once do not all draw their probes in the same
    // millisecond, where the last would wait for all the others to be sent.
    static constexpr int kStartSlots = 16;
    int nextStartSlot_ = 0;
    std::int64_t nextExpiry_ = 0;
    NTCMasterCounters counters_;
    // What one pass of the loop (or one owner's call) sends, handed on at its
    // end in one batch.
    std::vector<Outgoing> outbox_;
    std::vector<OutgoingDatagram> outboxView_;
    LatencyEstimator latencyEstimator_ = LatencyEstimator::Median;
    DropCounter wrongSize_{"NTC master: dropped a datagram that is not an NTC packet"};
    DropCounter wrongIdentifier_{"NTC master: dropped a packet with a wrong identifier"};
    DropCounter wrongField_{"NTC master: dropped a packet with a field out of its range"};
};

}  // namespace vq
