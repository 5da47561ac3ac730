#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "NTCUdpPeer.h"
#include "Sandbox.h"
#include "ntc/NTCPacket.h"

namespace vq::test {

struct Arrival {
    ntc_packet_t packet;
    std::int64_t at;  // steady-clock nanoseconds
};

// A minimal slave on a plain socket: bound to its own loopback address on
// port 1312, it asks the master on 127.0.0.1:1313 and echoes probes back.
class NTCTestPeer {
  public:
    // The port held exclusively, as the Asio socket this peer stands for would.
    explicit NTCTestPeer(const std::string& address) : socket_(address, 1312, "", false) {}

    void sendRaw(const void* data, std::size_t size) {
        socket_.sendRaw(data, size, "127.0.0.1", 1313);
    }
    void send(const ntc_packet_t& packet) { sendRaw(&packet, sizeof(packet)); }

    void ask(std::uint32_t seq = 0) {
        ntc_packet_t packet;
        ntc_pkt_init(&packet, "peer");
        ntc_pkt_fill(packet, NTC_KIND_PROBE, false, 0.0, -1);
        packet.data.seq = seq;
        send(packet);
    }

    // The next 148-byte packet from the master, or false after the timeout.
    bool receive(Arrival& out, std::chrono::milliseconds timeout = std::chrono::seconds(3)) {
        if (!socket_.receive(out.packet, timeout)) {
            return false;
        }
        out.at = nowNanos();
        return true;
    }

    // Receives the next `count` probes and echoes each back `delay` after it
    // arrived (the probe's seq replaced by `answerSeq` when that is given).
    // Returns the probes in arrival order; other packets go to `others`.
    std::vector<Arrival> answerProbes(int count, std::chrono::milliseconds delay,
                                      std::deque<Arrival>* others = nullptr,
                                      std::int64_t replaceLastSeq = -1) {
        std::vector<Arrival> probes;
        std::deque<Arrival> due;
        while (static_cast<int>(probes.size()) < count || !due.empty()) {
            auto wait = std::chrono::milliseconds(3000);
            if (!due.empty()) {
                const auto nowNs = nowNanos();
                const auto dueNs = due.front().at + delay.count() * 1000000;
                wait =
                    std::chrono::milliseconds(std::max<std::int64_t>(0, (dueNs - nowNs) / 1000000));
                if (dueNs <= nowNs) {
                    send(due.front().packet);
                    due.pop_front();
                    continue;
                }
            } else if (static_cast<int>(probes.size()) >= count) {
                break;
            }
            Arrival arrival;
            if (!receive(arrival, wait)) {
                if (due.empty()) {
                    break;  // the master fell silent
                }
                continue;
            }
            if (arrival.packet.data.kind != NTC_KIND_PROBE ||
                static_cast<int>(probes.size()) >= count) {
                if (others != nullptr) {
                    others->push_back(arrival);
                }
                continue;
            }
            probes.push_back(arrival);
            Arrival answer = arrival;
            if (replaceLastSeq >= 0 && static_cast<int>(probes.size()) == count) {
                answer.packet.data.seq = static_cast<std::uint32_t>(replaceLastSeq);
            }
            due.push_back(answer);
        }
        return probes;
    }

    static std::int64_t nowNanos() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

  private:
    NTCUdpPeer socket_;
};

}  // namespace vq::test
