/*
 * Exchanges packets with a protocol endpoint over a real IPv4 socket, so that a test can play the
 * other side. Each object owns one descriptor, opened and bound in the constructor and used by
 * sending and receiving alike until the destructor closes it. makePacket builds what send puts on
 * the wire, and receive hands back a datagram of exactly that struct's size, passing over others.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "Sandbox.h"
#include "ntc/NTCPacket.h"

namespace vq::test {

// A plain UDP socket standing for the other end of the protocol: bound to an
// address and port of its own (address reuse on, like the endpoints), joined
// to a group when given one.
class NTCUdpPeer {
  public:
    // Without `reuse` the port is held exclusively, as by a program that does
    // not share it.
    NTCUdpPeer(const std::string& bindAddress, std::uint16_t port, const std::string& group = "",
               bool reuse = true) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        if (fd_ < 0) {
            throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
        }
        // Set before bind, which is when the kernel decides whether the port can be shared.
        const int on = reuse ? 1 : 0;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        const sockaddr_in local = endpoint(bindAddress, port);
        if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            // Read before close, which may change errno. The descriptor is closed here because no
            // destructor runs for a constructor that throws.
            const std::string reason = std::strerror(errno);
            ::close(fd_);
            throw std::runtime_error("bind " + bindAddress + ": " + reason);
        }
        if (!group.empty()) {
            ip_mreq request{};
            ::inet_pton(AF_INET, group.c_str(), &request.imr_multiaddr);
            request.imr_interface.s_addr = htonl(INADDR_ANY);
            ::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request);
        }
    }
    ~NTCUdpPeer() { ::close(fd_); }
    // A copy would close the same descriptor a second time.
    NTCUdpPeer(const NTCUdpPeer&) = delete;
    NTCUdpPeer& operator=(const NTCUdpPeer&) = delete;

    void sendRaw(const void* data, std::size_t size, const std::string& address,
                 std::uint16_t port) {
        const sockaddr_in to = endpoint(address, port);
        ::sendto(fd_, data, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    void send(const ntc_packet_t& packet, const std::string& address = "127.0.0.1",
              std::uint16_t port = 1312) {
        // The struct goes out byte for byte as it lies in memory, and receive copies it back the
        // same way.
        sendRaw(&packet, sizeof packet, address, port);
    }

    // The next 148-byte datagram, or false after the timeout.
    bool receive(ntc_packet_t& out, std::chrono::milliseconds timeout = std::chrono::seconds(3),
                 std::string* from = nullptr) {
        // Fixed once, so datagrams skipped below use up the same timeout instead of restarting it.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd fd{fd_, POLLIN, 0};
            // poll would take a negative timeout as "wait forever", hence the check first. With 0
            // left it still picks up a datagram already queued.
            if (left.count() < 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
                return false;
            }
            // Larger than a packet so that oversized datagrams show: 200 bytes give n = 200 and
            // are skipped, where a 148-byte buffer would cut them to a seeming packet.
            unsigned char buffer[512];
            sockaddr_in sender{};
            socklen_t length = sizeof sender;
            const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0,
                                         reinterpret_cast<sockaddr*>(&sender), &length);
            if (n == static_cast<ssize_t>(sizeof(ntc_packet_t))) {
                std::memcpy(static_cast<void*>(&out), buffer, sizeof out);
                if (from != nullptr) {
                    char text[INET_ADDRSTRLEN] = {};
                    ::inet_ntop(AF_INET, &sender.sin_addr, text, sizeof text);
                    *from = text;
                }
                return true;
            }
        }
    }

  private:
    static sockaddr_in endpoint(const std::string& address, std::uint16_t port) {
        sockaddr_in result{};
        result.sin_family = AF_INET;
        result.sin_port = htons(port);
        ::inet_pton(AF_INET, address.c_str(), &result.sin_addr);
        return result;
    }

    int fd_ = -1;
};

// A packet as a master of the given source name would send it.
inline ntc_packet_t makePacket(char kind, double clockSeconds, std::string_view source,
                               double timecodeSeconds = -1, std::uint32_t seq = 1) {
    ntc_packet_t packet;
    ntc_pkt_init(&packet, source);
    ntc_pkt_fill(packet, kind, false, clockSeconds, timecodeSeconds);
    // Written last, so the argument stands whatever the calls above put there.
    packet.data.seq = seq;
    return packet;
}

}  // namespace vq::test
