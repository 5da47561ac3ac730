/*
 * Acts as the slave on UDP port 1312, with one thread that asks and one that receives. The
 * receiver applies events and syncs to the transport and echoes probes; after 60 of them onProbe
 * sets the clock that turns local time into master time. The transport is evaluated on that clock,
 * so its values mean little until synchronised() is true. stateLock_ guards what the receiver
 * shares with the tests' queries.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DesignTransport.h"
#include "NTCUdpPeer.h"
#include "ntc/NTCPacket.h"

namespace vq::test {

// A slave written from the protocol's description alone: asks the master every
// 10 s, echoes each probe, and after 60 probes sets its clock so that it reads
// the mean of their clocks at the mean moment they arrived; applies play,
// pause, stop and sync by the transport rules. It reads no reserved byte.
class DesignSlave {
  public:
    DesignSlave(const std::string& bindAddress, std::string masterAddress,
                std::string name = "Velloquarnite")
        : socket_(bindAddress, 1312, "", false),
          master_(std::move(masterAddress)),
          name_(std::move(name)) {
        // Receiving starts before the first ask goes out, so the probes it brings find a reader.
        receiver_ = std::thread([this] { receiveLoop(); });
        asker_ = std::thread([this] { askLoop(); });
    }
    ~DesignSlave() {
        // Both threads look at the flag at least every few tens of milliseconds, and both use the
        // socket, so they are joined before the members go.
        running_ = false;
        asker_.join();
        receiver_.join();
    }
    DesignSlave(const DesignSlave&) = delete;
    DesignSlave& operator=(const DesignSlave&) = delete;

    bool synchronised() const { return synchronised_; }
    double clock() {
        std::lock_guard lock(stateLock_);
        return clockLocked();
    }
    // Counts the packets that were applied; refused ones and unknown kinds are not stored.
    int packetsOf(char kind) {
        std::lock_guard lock(stateLock_);
        int n = 0;
        for (const char k : kinds_) {
            n += k == kind ? 1 : 0;
        }
        return n;
    }
    using State = DesignTransport::State;
    State state() {
        std::lock_guard lock(stateLock_);
        return transport_.stateAt(clockLocked());
    }
    double time() {
        std::lock_guard lock(stateLock_);
        return transport_.timeAt(clockLocked());
    }

  private:
    static double steadySeconds() {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    // With epoch 100 and offset 5, local time 102.5 reads 7.5. Before the first synchronisation
    // both are 0 and it is plain steady time.
    double clockLocked() const { return steadySeconds() - epoch_ + offset_; }
    void askLoop() {
        // Set 10 s back, so the first ask goes out at once.
        auto last = std::chrono::steady_clock::now() - std::chrono::seconds(10);
        while (running_) {
            if (std::chrono::steady_clock::now() - last >= std::chrono::seconds(10)) {
                last = std::chrono::steady_clock::now();
                ntc_packet_t ask;
                // The master knows an ask by seq 0, so each one is built from a new packet.
                ntc_pkt_init(&ask, name_);
                ntc_pkt_fill(ask, NTC_KIND_PROBE, false, 0.0, -1);
                socket_.send(ask, master_, 1313);
            }
            // A short sleep instead of 10 s, so that destruction is not held up.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    void receiveLoop() {
        while (running_) {
            ntc_packet_t packet;
            std::string from;
            if (!socket_.receive(packet, std::chrono::milliseconds(20), &from)) {
                continue;
            }
            // Taken before the checks and the lock, as delays here would shift the clock computed
            // from it.
            const double now = steadySeconds();
            if (ntc_pkt_validate(&packet) != NTC_PKT_SUCCESS ||
                std::string_view(packet.source_name, name_.size()) != name_) {
                continue;
            }
            const double v = ntc_pkt_clock_seconds(packet);
            std::lock_guard lock(stateLock_);
            switch (packet.data.kind) {
                case NTC_KIND_PLAY:
                    // Less than 16 ms from the play already held counts as the same one sent
                    // again: 5.013 after 5.010 leaves the anchor alone.
                    if (std::abs(v - transport_.playAt) >= 0.016) {
                        const double c = clockLocked();
                        // The current timecode is read first and then tied to the time of the
                        // play.
                        transport_.anchor(transport_.timeAt(c), v, c);
                        transport_.playAt = v;
                    }
                    break;
                case NTC_KIND_PAUSE:
                    transport_.pauseAt = v;
                    break;
                case NTC_KIND_STOP:
                    transport_.stopAt = v;
                    break;
                case NTC_KIND_SYNC:
                    transport_.anchor(ntc_pkt_timecode_seconds(packet), v, clockLocked());
                    break;
                case NTC_KIND_PROBE:
                    onProbe(packet, from, now, v);
                    break;
                default:
                    // Goes on with the loop and so skips the count below.
                    continue;
            }
            kinds_.push_back(packet.data.kind);
        }
    }

    // Called with stateLock_ held. The packet is a copy, changed and sent back with the master's
    // own clock value.
    void onProbe(ntc_packet_t answer, const std::string& from, double now, double v) {
        received_.push_back(now);
        masterClocks_.push_back(v);
        ntc_pkt_fill(answer, NTC_KIND_PROBE, false, v, -1);
        ntc_pkt_set_source(answer, name_);
        socket_.send(answer, from, 1313);
        if (received_.size() < 60) {
            return;
        }
        double meanReceived = 0;
        double meanMaster = 0;
        for (std::size_t i = 0; i < received_.size(); ++i) {
            meanReceived += received_[i];
            meanMaster += masterClocks_[i];
        }
        // At the mean arrival the clock has to read the mean master time. Arrivals 10.0 and 10.2
        // with master times 3.0 and 3.2 give 10.1 and 3.1, so local 10.5 reads 3.5.
        epoch_ = meanReceived / static_cast<double>(received_.size());
        offset_ = meanMaster / static_cast<double>(received_.size());
        // Emptied so that the next 60 probes set the clock afresh.
        received_.clear();
        masterClocks_.clear();
        synchronised_ = true;
    }

    NTCUdpPeer socket_;
    const std::string master_;
    const std::string name_;
    std::atomic<bool> running_{true};
    std::atomic<bool> synchronised_{false};

    std::mutex stateLock_;  // guards everything below
    std::vector<double> received_;
    std::vector<double> masterClocks_;
    std::vector<char> kinds_;
    double epoch_ = 0;
    double offset_ = 0;
    DesignTransport transport_;

    // Declared last, so that everything the threads use is built before them.
    std::thread receiver_;
    std::thread asker_;
};

}  // namespace vq::test
