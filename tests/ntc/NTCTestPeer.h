#pragma once

#include <poll.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "Sandbox.h"
#include "ntc/NTCPacket.h"

namespace vq::test {

struct Arrival {
    ntc_packet_t packet;
    std::int64_t at;  // steady-clock nanoseconds
};

// A minimal slave on plain Asio sockets: bound to its own loopback address on
// port 1312, it asks the master on 127.0.0.1:1313 and echoes probes back.
class NTCTestPeer {
  public:
    explicit NTCTestPeer(const std::string& address)
        : socket_(context_,
                  boost::asio::ip::udp::endpoint(boost::asio::ip::make_address(address), 1312)),
          master_(boost::asio::ip::make_address("127.0.0.1"), 1313) {}

    void sendRaw(const void* data, std::size_t size) {
        socket_.send_to(boost::asio::buffer(data, size), master_);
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
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd fd{socket_.native_handle(), POLLIN, 0};
            if (left.count() < 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
                return false;
            }
            unsigned char buffer[256];
            boost::asio::ip::udp::endpoint from;
            const std::size_t n = socket_.receive_from(boost::asio::buffer(buffer), from);
            if (n == sizeof(ntc_packet_t)) {
                std::memcpy(static_cast<void*>(&out.packet), buffer, n);
                out.at = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count();
                return true;
            }
        }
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
    boost::asio::io_context context_;
    boost::asio::ip::udp::socket socket_;
    boost::asio::ip::udp::endpoint master_;
};

}  // namespace vq::test
