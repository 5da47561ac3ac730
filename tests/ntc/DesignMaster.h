/*
 * Acts as the master on UDP port 1313. A receiver thread checks incoming packets and passes probes
 * to onProbe, which starts a burst on the record's own thread or hands the packet to onAnswer; the
 * answer that completes a burst sets the latency and sends state and sync. Transport calls come
 * from the test's thread and reach each known slave. Locks are taken in the order slavesLock_,
 * record lock, tallyLock_. A probe thread takes only its record's lock, so it can be joined while
 * slavesLock_ is held.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "DesignTransport.h"
#include "ntc/NTCPacket.h"

namespace vq::test {

// A master written from the protocol's description alone, sharing no code with
// ours but the packet layout: every ask (seq 0) throws the asker's record away
// and starts a fresh one, each burst of 60 probes runs on a thread of its own,
// answers are matched by seq among the probes sent, an unmatched one lowers the
// answers needed, and a completed burst sends the state and a sync. It keeps
// count of what a slave did to it, for the tests to judge.
class DesignMaster {
  public:
    static constexpr int kProbes = 60;

    // Throws when the socket cannot be made or bound, for example because the port is taken. The
    // receiver starts last, when the socket and the transport are ready for it.
    explicit DesignMaster(const std::string& bindAddress = "127.0.0.1",
                          std::string name = "Velloquarnite")
        : name_(std::move(name)), epoch_(steadyNanos()) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(1313);
        ::inet_pton(AF_INET, bindAddress.c_str(), &local.sin_addr);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            // Read before close(), which may change errno.
            const std::string reason = std::strerror(errno);
            // The destructor does not run for an object whose constructor throws, so the
            // descriptor is closed here.
            if (fd_ >= 0) {
                ::close(fd_);
            }
            throw std::runtime_error("design master: bind: " + reason);
        }
        // Without slaves lead() is 0, so the stop is due at once and the first finished burst has
        // a state to report.
        stop();
        receiver_ = std::thread([this] { receiveLoop(); });
    }
    ~DesignMaster() {
        // The receiver goes first, since it can add records and start probe threads; its poll ends
        // within 20 ms. The socket is closed last because probe threads send through it until they
        // are joined.
        running_ = false;
        receiver_.join();
        std::lock_guard lock(slavesLock_);
        slaves_.clear();  // each record waits for its probe thread
        ::close(fd_);
    }
    DesignMaster(const DesignMaster&) = delete;
    DesignMaster& operator=(const DesignMaster&) = delete;

    // Seconds since construction, the time base in which events are kept.
    double clock() const { return static_cast<double>(steadyNanos() - epoch_) / 1e9; }

    // The event is set ahead by lead(), so that slaves can have it before it is due. With a
    // largest latency of 0.01 s, a play at clock 5 is due at 5.02.
    void play() {
        std::lock_guard lock(slavesLock_);
        const double t = clock() + lead();
        // Read before the anchor changes, as timeAt computes from the old one.
        const double tc = timeLocked();
        transport_.anchorClock = t;
        transport_.anchorTimecode = tc;
        transport_.lastClock = clock();
        transport_.playAt = t;
        eventToAll(NTC_KIND_PLAY, transport_.playAt);
    }
    // Leaves the anchor alone: the timecode runs on until pauseAt and stands there.
    void pause() {
        std::lock_guard lock(slavesLock_);
        transport_.pauseAt = clock() + lead();
        eventToAll(NTC_KIND_PAUSE, transport_.pauseAt);
    }
    void stop() {
        std::lock_guard lock(slavesLock_);
        // A repeated stop keeps the first stop time and only sends it again.
        if (!stoppedLocked()) {
            const double c = clock();
            // While paused, timeAt sets lastClock to pauseAt, so the anchor must lie there too for
            // the timecode to come out as 0.
            transport_.anchorClock = pausedLocked() ? transport_.pauseAt : c;
            transport_.anchorTimecode = 0;
            transport_.lastClock = transport_.anchorClock;
            transport_.stopAt = c + lead();
        }
        eventToAll(NTC_KIND_STOP, transport_.stopAt);
    }
    // Sends a sync without an event, as the state does not change. Paused at 8 and set to 30, the
    // time reads 8 - 8 + 30 = 30.
    void setTime(double timecode) {
        std::lock_guard lock(slavesLock_);
        transport_.anchorClock = pausedLocked() ? transport_.pauseAt : clock();
        transport_.anchorTimecode = timecode;
        transport_.lastClock = clock();
        for (auto& [address, slave] : slaves_) {
            std::lock_guard recordLock(slave->lock);
            sendSyncLocked(*slave);
        }
    }
    // Not a plain read: while playing, timeAt stores the clock in lastClock, where the timecode
    // stands once nothing plays.
    double time() {
        std::lock_guard lock(slavesLock_);
        return timeLocked();
    }

    // What the slaves did to it.
    struct Tally {
        int asksDuringBurst = 0;  // asks that threw away a burst under way
        int missingIndexes = 0;   // answers that matched no probe sent
        int burstsCompleted = 0;
        std::vector<double> latencies;  // seconds, one per completed burst
    };
    // Returns a copy made under the lock, so a test can look at it while bursts go on.
    Tally tally() {
        std::lock_guard lock(tallyLock_);
        return tally_;
    }

  private:
    // What is known of one slave. Entry i of the three vectors describes one probe, with
    // answeredAt 0 until its answer comes. A burst is under way while probing is set or sentAt is
    // not empty.
    struct Record {
        std::string address;
        ntc_packet_t packet{};
        std::thread probeThread;
        std::mutex lock;  // guards the rest
        std::vector<std::int64_t> sentAt;
        std::vector<std::int64_t> answeredAt;
        std::vector<std::uint32_t> sentSeq;
        bool probing = false;
        double latency = 0;
        int expectedAnswers = kProbes;
        int answers = 0;
        // Destroying a joinable thread would call std::terminate. The join can last for the rest
        // of a burst, and the caller must not hold this record's lock, which the thread needs to
        // finish.
        ~Record() {
            if (probeThread.joinable()) {
                probeThread.join();
            }
        }
    };

    static std::int64_t steadyNanos() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    // The suffix means that the caller holds slavesLock_, which guards transport_.
    bool playingLocked() const {
        return transport_.stateAt(clock()) == DesignTransport::State::Playing;
    }
    bool pausedLocked() const {
        return transport_.stateAt(clock()) == DesignTransport::State::Paused;
    }
    bool stoppedLocked() const {
        return transport_.stateAt(clock()) == DesignTransport::State::Stopped;
    }
    double timeLocked() { return transport_.timeAt(clock()); }
    // Twice the largest latency, or 0 without slaves. It reads latency without the record locks
    // because onAnswer, the one writer, runs under slavesLock_.
    double lead() const {
        double largest = 0;
        for (const auto& [address, slave] : slaves_) {
            largest = std::max(largest, slave->latency);
        }
        return 2 * largest;
    }

    // Needs the record's lock, since its packet is reused for each send. Replies go to port 1312
    // whatever port the slave sent from.
    void sendLocked(Record& slave) {
        ntc_pkt_set_addr(slave.packet, "224.0.0.123");
        ntc_pkt_set_source(slave.packet, name_);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(1312);
        ::inet_pton(AF_INET, slave.address.c_str(), &to.sin_addr);
        ::sendto(fd_, &slave.packet, sizeof slave.packet, 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to);
    }
    // Moves the event forward by the slave's latency, but not below 0: due at 5.02 with latency
    // 0.01, it is sent as 5.01.
    void eventLocked(Record& slave, char kind, double at) {
        ntc_pkt_fill(slave.packet, kind, true, std::max(at - slave.latency, 0.0), -1);
        sendLocked(slave);
    }
    void sendSyncLocked(Record& slave) {
        const double tc = timeLocked();
        // While paused the timecode belongs to pauseAt, so that time is sent unshifted.
        const double t =
            pausedLocked() ? transport_.pauseAt : std::max(clock() - slave.latency, 0.0);
        ntc_pkt_fill(slave.packet, NTC_KIND_SYNC, true, t, tc);
        sendLocked(slave);
    }
    void eventToAll(char kind, double at) {
        for (auto& [address, slave] : slaves_) {
            std::lock_guard recordLock(slave->lock);
            eventLocked(*slave, kind, at);
            sendSyncLocked(*slave);
        }
    }

    void receiveLoop() {
        while (running_) {
            pollfd fd{fd_, POLLIN, 0};
            if (::poll(&fd, 1, 20) <= 0) {
                continue;
            }
            unsigned char buffer[512];
            sockaddr_in sender{};
            socklen_t length = sizeof sender;
            const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0,
                                         reinterpret_cast<sockaddr*>(&sender), &length);
            // Taken before the checks and locks, since the latency is computed from it.
            const std::int64_t now = steadyNanos();
            ntc_packet_t packet;
            // Also catches the -1 of a failed read.
            if (n != static_cast<ssize_t>(sizeof packet)) {
                continue;
            }
            std::memcpy(static_cast<void*>(&packet), buffer, sizeof packet);
            if (ntc_pkt_validate(&packet) != NTC_PKT_SUCCESS ||
                packet.data.kind != NTC_KIND_PROBE) {
                continue;
            }
            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &sender.sin_addr, text, sizeof text);
            onProbe(packet, text, now);
        }
    }

    // A probe with seq 0 replaces the record. Any other counts as an answer while a burst is under
    // way; without one it starts a burst, even from an unknown address.
    void onProbe(const ntc_packet_t& packet, const std::string& address, std::int64_t now) {
        std::lock_guard lock(slavesLock_);
        auto it = slaves_.find(address);
        if (it != slaves_.end() && packet.data.seq == 0) {
            {
                // Held in a block of its own, because the erase below destroys this mutex and
                // waits for a thread that may need it.
                std::lock_guard recordLock(it->second->lock);
                if (it->second->probing || !it->second->sentAt.empty()) {
                    std::lock_guard tallyLock(tallyLock_);
                    ++tally_.asksDuringBurst;
                }
            }
            slaves_.erase(it);  // waits for its probe thread
            it = slaves_.end();
        }
        if (it == slaves_.end()) {
            auto record = std::make_unique<Record>();
            record->address = address;
            ntc_pkt_init(&record->packet, name_);
            it = slaves_.emplace(address, std::move(record)).first;
        }
        Record& slave = *it->second;
        std::unique_lock recordLock(slave.lock);
        if (slave.probing || !slave.sentAt.empty()) {
            onAnswer(slave, packet.data.seq, now);
            return;
        }
        // Set before the thread runs, so that a packet arriving before the first probe does not
        // start a second burst.
        slave.probing = true;
        // Assigning to a joinable thread would call std::terminate. The old one has already
        // cleared probing, so the wait is short.
        if (slave.probeThread.joinable()) {
            recordLock.unlock();
            slave.probeThread.join();
            recordLock.lock();
        }
        slave.probeThread = std::thread([this, &slave] { probeLoop(slave); });
    }

    // Runs under slavesLock_ and the record's lock. With one answer lost and none unmatched, 59
    // stays below 60 and the burst remains open until the next ask.
    void onAnswer(Record& slave, std::uint32_t seq, std::int64_t now) {
        bool found = false;
        for (std::size_t i = slave.sentSeq.size(); i-- > 0;) {
            if (slave.sentSeq[i] == seq) {
                slave.answeredAt[i] = now;
                ++slave.answers;
                found = true;
                break;
            }
        }
        if (!found) {
            // Lets the burst finish without it: one unmatched answer leaves 59 needed.
            --slave.expectedAnswers;
            std::lock_guard tallyLock(tallyLock_);
            ++tally_.missingIndexes;
        }
        if (slave.answers < slave.expectedAnswers) {
            return;
        }
        double sum = 0;
        int answered = 0;
        for (std::size_t i = 0; i < slave.sentAt.size(); ++i) {
            if (slave.answeredAt[i] != 0) {
                sum += static_cast<double>(slave.answeredAt[i] - slave.sentAt[i]) / 1e9;
                ++answered;
            }
        }
        // The mean of whole round trips over answered probes: 2 ms and 4 ms give 0.003 s.
        slave.latency = answered > 0 ? sum / answered : 0;
        if (playingLocked()) {
            eventLocked(slave, NTC_KIND_PLAY, transport_.playAt);
        } else if (pausedLocked()) {
            eventLocked(slave, NTC_KIND_PAUSE, transport_.pauseAt);
        } else {
            eventLocked(slave, NTC_KIND_STOP, transport_.stopAt);
        }
        sendSyncLocked(slave);
        // Empty vectors mark the burst as over, so a later probe can start another.
        slave.sentAt.clear();
        slave.answeredAt.clear();
        slave.sentSeq.clear();
        std::lock_guard tallyLock(tallyLock_);
        ++tally_.burstsCompleted;
        tally_.latencies.push_back(slave.latency);
    }

    void probeLoop(Record& slave) {
        {
            std::lock_guard lock(slave.lock);
            slave.expectedAnswers = kProbes;
            slave.answers = 0;
        }
        for (int i = 0; i < kProbes; ++i) {
            const std::int64_t t0 = steadyNanos();
            {
                // Held from filling to recording, so an answer cannot be looked up before its seq
                // is stored.
                std::lock_guard lock(slave.lock);
                ntc_pkt_fill(slave.packet, NTC_KIND_PROBE, true, clock(), -1);
                sendLocked(slave);
                slave.sentAt.push_back(t0);
                slave.answeredAt.push_back(0);
                slave.sentSeq.push_back(slave.packet.data.seq);
            }
            // Keeps 60 probes a second: if sending took 0.67 ms, about 16 ms are slept, and a
            // burst lasts about one second.
            const double remaining = 1000.0 / 60 - static_cast<double>(steadyNanos() - t0) / 1e6;
            if (remaining > 0) {
                std::this_thread::sleep_for(
                    std::chrono::microseconds(static_cast<std::int64_t>(remaining * 1000)));
            }
        }
        std::lock_guard lock(slave.lock);
        slave.probing = false;
    }

    const std::string name_;
    const std::int64_t epoch_;
    int fd_ = -1;
    std::atomic<bool> running_{true};
    std::thread receiver_;

    std::mutex slavesLock_;  // guards slaves_ and transport_
    // Held by pointer because a Record, with its mutex, cannot be moved and its probe thread keeps
    // a reference to it.
    std::map<std::string, std::unique_ptr<Record>> slaves_;
    DesignTransport transport_;

    std::mutex tallyLock_;  // guards tally_
    Tally tally_;
};

}  // namespace vq::test
