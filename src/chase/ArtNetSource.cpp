/*
 * Runs a thread that binds a UDP socket, reads one datagram at a time and queues the time codes it
 * accepts. run() builds a fresh Listener for each attempt: open() gives back an error text, and
 * only when that is empty does the inner loop call read(). Each read ends in one Heard value,
 * which becomes a queued frame, a counter or nothing. The destructor sets stopping_ and joins, so
 * the retry wait and the socket wait are both cut into slices of kReadTimeoutMs, after which the
 * flag is tested again.
 */
#include "chase/ArtNetSource.h"

#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <ctime>
#include <optional>

#include "artnet/ArtTimeCode.h"
#include "artnet/Ipv4Interfaces.h"
#include "pacing/SteadyClock.h"

namespace vq::chase {

using boost::asio::ip::udp;

namespace {

constexpr auto kRetry = std::chrono::seconds(1);
constexpr int kReadTimeoutMs = 100;  // how soon the thread notices it is to stop

std::int64_t realtimeNowNs() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

// The bound socket, what it knows of this host's addresses and the interface
// it takes packets from. Lives on the source's thread.
class ArtNetSource::Listener {
  public:
    // Empty when listening, otherwise why not.
    std::string open(const std::string& interface) {
        const std::vector<artnet::Ipv4Interface> all = artnet::ipv4Interfaces();
        const std::optional<artnet::Ipv4Interface> chosen = artnet::findInterface(all, interface);
        if (!chosen) {
            return interface.empty() ? "no network interface that can broadcast"
                                     : "no interface " + interface + " with an IPv4 address";
        }
        // Packets carry the index of the interface they came in on, not its name, so read()
        // compares indexes.
        interfaceIndex_ = if_nametoindex(chosen->name.c_str());
        // Addresses of every listed interface count, not just the chosen one's. to_uint() gives
        // host byte order, which own() matches with ntohl.
        for (const artnet::Ipv4Interface& each : all) {
            boost::system::error_code ec;
            const auto address = boost::asio::ip::make_address_v4(each.address, ec);
            if (!ec) {
                ownAddresses_.push_back(address.to_uint());
            }
        }
        boost::system::error_code ec;
        socket_.open(udp::v4(), ec);
        // Shared with other Art-Net programs on this host: broadcasts reach
        // every socket bound to the port.
        if (!ec) {
            // Has to come before bind, or the port could not be shared.
            socket_.set_option(udp::socket::reuse_address(true), ec);
        }
        if (!ec) {
            // Bound to the wildcard address, since a socket bound to the interface's own address
            // would miss broadcasts on Linux. read() does the filtering by interface instead.
            socket_.bind(udp::endpoint(udp::v4(), artnet::kPort), ec);
        }
        if (ec) {
            return "cannot listen on UDP port " + std::to_string(artnet::kPort) + ": " +
                   ec.message();
        }
        const int fd = socket_.native_handle();
        const int on = 1;
        // Without stamps the read time stands in; without the arrival
        // interface nothing could be told apart, so that one is required.
        setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
        // The second field is in microseconds: 100 * 1000 is a tenth of a second.
        const timeval timeout{0, kReadTimeoutMs * 1000};
        if (setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0 ||
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) {
            return "cannot set up the Art-Net socket";
        }
        return {};
    }

    enum class Heard { Nothing, Frame, Own, Malformed };

    // Waits a little for one datagram.
    Heard read(engine::SourceFrame& frame) {
        sockaddr_in from{};
        iovec part{buffer_.data(), buffer_.size()};
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control_.data();
        message.msg_controllen = control_.size();
        const ssize_t size = recvmsg(socket_.native_handle(), &message, 0);
        // Both clocks are read right after the wait, one after the other, so that the two values
        // stand for nearly the same instant.
        const std::int64_t steadyNs = pacing::steadyNowNs();
        const std::int64_t realNs = realtimeNowNs();
        // Covers the timeout as well as any receive error; the caller simply tries again.
        if (size < 0) {
            return Heard::Nothing;
        }
        // Stays at the read time unless a kernel stamp is found below.
        std::int64_t arrivedNs = steadyNs;
        int arrivedOn = -1;
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                timespec stamp{};
                // Copied bytewise, as the control data need not be aligned for the type it holds.
                std::copy_n(CMSG_DATA(c), sizeof stamp, reinterpret_cast<unsigned char*>(&stamp));
                // A stamp 3 ms older than realNs puts the arrival at steadyNs - 3,000,000. If the
                // wall clock was set back in between, the difference is negative and counts as
                // zero, so an arrival is never placed after the read.
                const std::int64_t stampNs =
                    static_cast<std::int64_t>(stamp.tv_sec) * 1'000'000'000 + stamp.tv_nsec;
                // The stamp is on the wall clock; how long ago it was is the same on both.
                arrivedNs = steadyNs - std::max<std::int64_t>(0, realNs - stampNs);
            } else if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                in_pktinfo info{};
                std::copy_n(CMSG_DATA(c), sizeof info, reinterpret_cast<unsigned char*>(&info));
                arrivedOn = info.ipi_ifindex;
            }
        }
        // Without packet info arrivedOn is still -1, which converts to the largest unsigned value
        // and matches no real index. MSG_TRUNC marks a datagram longer than buffer_, whose tail is
        // lost.
        if (static_cast<unsigned>(arrivedOn) != interfaceIndex_ ||
            (message.msg_flags & MSG_TRUNC) != 0) {
            return Heard::Malformed;
        }
        // Tested before parsing, so a packet of the program's own counts as such whatever it
        // contains.
        if (own(from)) {
            return Heard::Own;
        }
        const auto read = artnet::readArtTimeCode(
            std::span<const std::uint8_t>(buffer_.data(), static_cast<std::size_t>(size)));
        if (!read) {
            return Heard::Malformed;
        }
        const FrameRate& rate = artnet::typeRate(read->type);
        // The caller passes the same frame each time; clearing it keeps fields of the previous
        // packet out.
        frame = {};
        frame.label = read->time;
        frame.beginNs = arrivedNs;
        // Only a pointer is kept, so the rate that typeRate() refers to must outlive the queued
        // copies of the frame.
        frame.rate = &rate;
        frame.dropFrame = rate.dropFrame;
        return Heard::Frame;
    }

  private:
    bool own(const sockaddr_in& from) const {
        return ntohs(from.sin_port) != artnet::kPort &&
               std::find(ownAddresses_.begin(), ownAddresses_.end(), ntohl(from.sin_addr.s_addr)) !=
                   ownAddresses_.end();
    }

    boost::asio::io_context io_;
    udp::socket socket_{io_};
    unsigned interfaceIndex_ = 0;
    std::vector<std::uint32_t> ownAddresses_;
    // Room for the largest Art-Net packet, so that a long one is read whole.
    std::array<std::uint8_t, 1024> buffer_{};
    // Aligned because the headers inside are read in place through cmsghdr pointers.
    alignas(cmsghdr) std::array<unsigned char, 256> control_{};
};

ArtNetSource::ArtNetSource(std::string interface) : interface_(std::move(interface)) {
    // Started in the body, when every member that run() uses has been constructed.
    thread_ = std::thread([this] { run(); });
}

ArtNetSource::~ArtNetSource() {
    stopping_.store(true, std::memory_order_release);
    // The thread uses the members, so it has to end before they are destroyed.
    thread_.join();
}

void ArtNetSource::takeFrames(std::vector<engine::SourceFrame>& into) {
    heard_.takeAll(into);
}

std::string ArtNetSource::problem() const {
    const std::lock_guard lock(problemLock_);
    return problem_;
}

void ArtNetSource::setProblem(std::string problem) {
    const std::lock_guard lock(problemLock_);
    problem_ = std::move(problem);
}

void ArtNetSource::run() {
    while (!stopping_.load(std::memory_order_acquire)) {
        Listener listener;
        const std::string why = listener.open(interface_);
        // Called on success too, where the empty text clears the message of an earlier failure.
        setProblem(why);
        if (!why.empty()) {
            const auto until = std::chrono::steady_clock::now() + kRetry;
            while (!stopping_.load(std::memory_order_acquire) &&
                   std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(kReadTimeoutMs));
            }
            // Destroys the Listener and its socket, so the next attempt lists the interfaces
            // afresh.
            continue;
        }
        listening_.store(true, std::memory_order_release);
        engine::SourceFrame frame;
        while (!stopping_.load(std::memory_order_acquire)) {
            switch (listener.read(frame)) {
                case Listener::Heard::Frame:
                    // With the queue full the frame is dropped and heard_ counts it; the thread
                    // does not wait.
                    heard_.push(frame);
                    break;
                case Listener::Heard::Own:
                    own_.fetch_add(1, std::memory_order_relaxed);
                    break;
                case Listener::Heard::Malformed:
                    malformed_.fetch_add(1, std::memory_order_relaxed);
                    break;
                case Listener::Heard::Nothing:
                    break;
            }
        }
        listening_.store(false, std::memory_order_release);
    }
}

}  // namespace vq::chase
