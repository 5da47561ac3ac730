#include "SimulatedSlaves.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "SourcedDatagram.h"
#include "ntc/NTCPacket.h"

namespace vq::bench {

namespace {

sockaddr_in loopback(const std::string& address, std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    return sa;
}

std::int64_t realtimeNanos() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

// One datagram into `packet`; its kernel arrival time (realtime ns) into
// `arrival`, or the time it was read when the kernel gave none.
ssize_t receive(int fd, ntc_packet_t& packet, std::int64_t& arrival) {
    iovec io{&packet, sizeof packet};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t size = ::recvmsg(fd, &message, 0);
    // The fallback is set first and replaced if a kernel stamp is found. Both are on the realtime
    // clock, so the two kinds can stand in one list of arrivals.
    arrival = realtimeNanos();
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); size >= 0 && c != nullptr;
         c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
            timespec at{};
            // Copied out because control data need not be aligned for a timespec.
            std::memcpy(&at, CMSG_DATA(c), sizeof at);
            arrival = at.tv_sec * 1'000'000'000LL + at.tv_nsec;
        }
    }
    return size;
}

void sendTo(int fd, const void* data, std::size_t size, const sockaddr_in& to) {
    ::sendto(fd, data, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
}

const sockaddr_in kMaster = loopback("127.0.0.1", 1313);

// A datagram read from the shared socket, with the address it was sent to and
// the kernel's arrival time.
struct Incoming {
    ntc_packet_t packet{};
    iovec part{};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec)) + CMSG_SPACE(sizeof(in_pktinfo))]{};

    // Needed before every read, since the kernel overwrites the control length with what it used.
    // The header points into this object, which must therefore stay in place until the read is
    // done.
    mmsghdr prepare() {
        part = iovec{&packet, sizeof packet};
        mmsghdr header{};
        header.msg_hdr.msg_iov = &part;
        header.msg_hdr.msg_iovlen = 1;
        header.msg_hdr.msg_control = control;
        header.msg_hdr.msg_controllen = sizeof control;
        return header;
    }
    // The address is in network byte order, like the keys of indexOf_. Without packet information
    // the result is 0, which matches no slave.
    static std::uint32_t destination(mmsghdr& header) {
        const cmsghdr* c = findControl(header.msg_hdr, IPPROTO_IP, IP_PKTINFO);
        if (c == nullptr) {
            return 0;
        }
        in_pktinfo info{};
        std::memcpy(&info, CMSG_DATA(c), sizeof info);
        return info.ipi_addr.s_addr;
    }
    static std::int64_t arrival(mmsghdr& header) {
        const cmsghdr* c = findControl(header.msg_hdr, SOL_SOCKET, SCM_TIMESTAMPNS);
        if (c == nullptr) {
            return realtimeNanos();
        }
        timespec at{};
        std::memcpy(&at, CMSG_DATA(c), sizeof at);
        return at.tv_sec * 1'000'000'000LL + at.tv_nsec;
    }
};

}  // namespace

// Steady time, used for the ask and sync moments. Probe arrivals are on the realtime clock, so the
// two must not be subtracted from each other.
std::int64_t SimulatedSlaves::nowNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

SimulatedSlaves::SimulatedSlaves(int count, Sockets sockets, int firstAddress) {
    epollFd_ = epoll_create1(EPOLL_CLOEXEC);
    if (epollFd_ < 0) {
        throw std::system_error(errno, std::generic_category(), "epoll_create1");
    }
    if (sockets == Sockets::Shared) {
        openSharedSocket();
    }
    for (int i = 0; i < count; ++i) {
        auto slave = std::make_unique<Slave>();
        const int n = firstAddress + i;
        slave->address = "127.0." + std::to_string(1 + n / 250) + "." + std::to_string(1 + n % 250);
        slave->probeArrivals.reserve(64);
        indexOf_[loopback(slave->address, 0).sin_addr.s_addr] = i;
        if (sockets == Sockets::OnePerSlave) {
            openOwnSocket(*slave, i);
        }
        slaves_.push_back(std::move(slave));
    }
    // Started last, because the loop reads the slaves, the address map and the descriptors without
    // a lock.
    receiveThread_ = std::thread(&SimulatedSlaves::receiveLoop, this);
}

void SimulatedSlaves::openOwnSocket(Slave& slave, int index) {
    slave.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (slave.fd < 0) {
        throw std::system_error(errno, std::generic_category(), "socket");
    }
    // Beside a slave of ours bound to every address (which sets address
    // reuse too), a datagram to this address still comes here.
    const int on = 1;
    setsockopt(slave.fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // The kernel's arrival time, so that the pacing seen is the master's
    // and not how late this one receive thread gets round to a socket.
    setsockopt(slave.fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    const sockaddr_in self = loopback(slave.address, 1312);
    if (::bind(slave.fd, reinterpret_cast<const sockaddr*>(&self), sizeof(self)) != 0) {
        throw std::system_error(errno, std::generic_category(), "bind " + slave.address);
    }
    epoll_event event{};
    event.events = EPOLLIN;
    // The slave's index rather than its descriptor, so that the receive loop finds the slave
    // directly.
    event.data.u32 = static_cast<std::uint32_t>(index);
    epoll_ctl(epollFd_, EPOLL_CTL_ADD, slave.fd, &event);
}

void SimulatedSlaves::openSharedSocket() {
    sharedFd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (sharedFd_ < 0) {
        throw std::system_error(errno, std::generic_category(), "socket");
    }
    const int on = 1;
    setsockopt(sharedFd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    // Which slave a datagram is for, and which address an answer leaves from.
    setsockopt(sharedFd_, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    // 8 MiB, as this one buffer takes the traffic of all slaves. The forced option may exceed the
    // system limit but needs a privilege; without it the call fails and the size stays as it was.
    const int buffer = 8 << 20;
    setsockopt(sharedFd_, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
    const sockaddr_in any = loopback("0.0.0.0", 1312);
    if (::bind(sharedFd_, reinterpret_cast<const sockaddr*>(&any), sizeof(any)) != 0) {
        throw std::system_error(errno, std::generic_category(), "bind 0.0.0.0:1312");
    }
    epoll_event event{};
    event.events = EPOLLIN;
    epoll_ctl(epollFd_, EPOLL_CTL_ADD, sharedFd_, &event);
}

SimulatedSlaves::~SimulatedSlaves() {
    // The thread must be joined before the descriptors close, or it could still read from one of
    // them.
    stopReceiving();
    for (auto& slave : slaves_) {
        if (slave->fd >= 0) {
            ::close(slave->fd);
        }
    }
    if (sharedFd_ >= 0) {
        ::close(sharedFd_);
    }
    ::close(epollFd_);
}

void SimulatedSlaves::stopReceiving() {
    // The receive loops wait at most 20 ms at a time, so they notice this soon even with no
    // traffic. Calling it again does nothing more.
    running_ = false;
    if (receiveThread_.joinable()) {
        receiveThread_.join();
    }
}

void SimulatedSlaves::ask(int i) {
    Slave& slave = *slaves_[static_cast<std::size_t>(i)];
    slave.syncedAt = 0;
    // Set before sending, so that the measured wait includes the send, and because datagrams for a
    // slave with no ask time are ignored.
    slave.askedAt = nowNanos();
    askAgain(i);
}

// Repeats the request without touching the times, so a wait is still measured from the first ask.
void SimulatedSlaves::askAgain(int i) {
    ntc_packet_t packet;
    ntc_pkt_init(&packet, "load");
    ntc_pkt_fill(packet, NTC_KIND_PROBE, false, 0.0, -1);
    const Slave& slave = *slaves_[static_cast<std::size_t>(i)];
    if (sharedFd_ < 0) {
        sendTo(slave.fd, &packet, sizeof(packet), kMaster);
        return;
    }
    // The shared socket is bound to every address, so each datagram has to name its slave's
    // address as the source for the master to tell the slaves apart.
    SourcedDatagram ask;
    ask.prepare(&packet, sizeof packet, kMaster, loopback(slave.address, 0).sin_addr);
    ::sendmsg(sharedFd_, &ask.header.msg_hdr, 0);
}

int SimulatedSlaves::synced() const {
    return synced_;
}

// Returns true when the datagram is a probe that the caller must send back. One of the wrong size,
// or for a slave that has not asked, is counted in datagramsIn_ and otherwise ignored.
bool SimulatedSlaves::note(Slave& slave, const void* data, std::size_t size, std::int64_t arrival) {
    ++datagramsIn_;
    ntc_packet_t packet;
    if (size != sizeof(packet) || slave.askedAt == 0) {
        return false;
    }
    std::memcpy(&packet, data, sizeof packet);
    if (packet.data.kind == NTC_KIND_PROBE) {
        slave.probeArrivals.push_back(arrival);
        return true;
    }
    // Only the first sync after an ask counts; later ones leave both the time and the count alone.
    if (packet.data.kind == NTC_KIND_SYNC && slave.syncedAt == 0) {
        slave.syncedAt = nowNanos();
        ++synced_;
    }
    return false;
}

void SimulatedSlaves::receiveLoop() {
    if (sharedFd_ >= 0) {
        receiveShared();
        return;
    }
    epoll_event events[64];
    ntc_packet_t packet;
    while (running_) {
        // On a timeout or an interrupted wait n is 0 or -1, the inner loop is skipped and the flag
        // is checked again.
        const int n = epoll_wait(epollFd_, events, 64, 20);
        for (int e = 0; e < n; ++e) {
            Slave& slave = *slaves_[events[e].data.u32];
            // One datagram per event: the wait is level-triggered, so a socket
            // with more comes back at once, and the empty read that would end
            // a loop here is saved.
            std::int64_t arrival = 0;
            const ssize_t size = receive(slave.fd, packet, arrival);
            if (size >= 0 && note(slave, &packet, static_cast<std::size_t>(size), arrival)) {
                sendTo(slave.fd, &packet, sizeof(packet), kMaster);
            }
        }
    }
}

void SimulatedSlaves::receiveShared() {
    constexpr std::size_t kBatch = 64;
    // These are sized once and not resized, since the headers hold pointers into the elements.
    std::vector<Incoming> in(kBatch);
    std::vector<mmsghdr> inHeaders(kBatch);
    std::vector<SourcedDatagram> answers(kBatch);
    std::vector<mmsghdr> outHeaders(kBatch);
    epoll_event event{};
    while (running_) {
        if (epoll_wait(epollFd_, &event, 1, 20) <= 0) {
            continue;
        }
        for (std::size_t i = 0; i < kBatch; ++i) {
            inHeaders[i] = in[i].prepare();
        }
        // Takes up to 64 datagrams in one call. What remains wakes the next wait at once, and a
        // failed read gives -1, which skips the loop below.
        const int n = recvmmsg(sharedFd_, inHeaders.data(), kBatch, MSG_DONTWAIT, nullptr);
        std::size_t echoes = 0;
        for (int i = 0; i < n; ++i) {
            Incoming& got = in[static_cast<std::size_t>(i)];
            const auto slave =
                indexOf_.find(got.destination(inHeaders[static_cast<std::size_t>(i)]));
            const std::int64_t arrival = got.arrival(inHeaders[static_cast<std::size_t>(i)]);
            // A datagram for an unknown address stops here, before note() can count it.
            if (slave == indexOf_.end() ||
                !note(*slaves_[static_cast<std::size_t>(slave->second)], &got.packet,
                      inHeaders[static_cast<std::size_t>(i)].msg_len, arrival)) {
                continue;
            }
            in_addr from{};
            from.s_addr = slave->first;
            // Answers are packed without gaps: if only datagrams 1 and 3 of a batch are probes,
            // they become answers 0 and 1. They go out before the next read reuses the packets.
            answers[echoes].prepare(&got.packet, sizeof got.packet, kMaster, from);
            outHeaders[echoes] = answers[echoes].header;
            ++echoes;
        }
        if (echoes > 0) {
            sendmmsg(sharedFd_, outHeaders.data(), static_cast<unsigned int>(echoes), 0);
        }
    }
}

// Compares each gap with a sixtieth of a second, 16.667 ms. Arrivals 17,000,000 ns apart give an
// error of 0.333 ms. There is one error fewer than arrivals, and none for fewer than two.
std::vector<double> pacingErrorsMs(const std::vector<std::int64_t>& arrivals) {
    std::vector<double> errors;
    for (std::size_t i = 1; i < arrivals.size(); ++i) {
        errors.push_back(std::abs((arrivals[i] - arrivals[i - 1]) / 1e6 - 1000.0 / 60.0));
    }
    return errors;
}

// Nearest rank, with p in percent and not as a fraction. For four values, 50 gives rank 2, the
// second smallest, and 99 gives rank 4. The clamp makes p = 0 the smallest value. The values are
// taken by copy because they are sorted here.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * values.size()));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

}  // namespace vq::bench
