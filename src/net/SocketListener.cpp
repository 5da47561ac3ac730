#include "net/SocketListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "log/Log.h"

namespace vq {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

std::int64_t steadyNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t wallNanos() {
    timespec wall{};
    clock_gettime(CLOCK_REALTIME, &wall);
    return wall.tv_sec * 1000000000LL + wall.tv_nsec;
}

// The steady clock less the wall clock, read between two wall-clock readings
// (the closest pair of three): a thread put aside between the readings would
// otherwise shift every arrival by as long as it waited.
std::int64_t steadyLessWall() {
    std::int64_t best = 0;
    std::int64_t narrowest = INT64_MAX;
    for (int i = 0; i < 3; ++i) {
        const std::int64_t before = wallNanos();
        const std::int64_t steady = steadyNanos();
        const std::int64_t after = wallNanos();
        if (after - before < narrowest) {
            narrowest = after - before;
            best = steady - (before + (after - before) / 2);
        }
    }
    return best;
}

// The kernel stamps arrivals on the wall clock; moved onto the steady clock by
// the two clocks' difference now, which a wall-clock step would only shift for
// datagrams received across it.
std::int64_t arrivalOf(msghdr& message) {
    const std::int64_t steadyNow = steadyNanos();
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
            timespec stamp{};
            std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
            const std::int64_t arrival =
                stamp.tv_sec * 1000000000LL + stamp.tv_nsec + steadyLessWall();
            return std::min(arrival, steadyNow);
        }
    }
    return steadyNow;
}

void throwIf(const boost::system::error_code& ec, const char* operation) {
    if (ec) {
        throw boost::system::system_error(ec, operation);
    }
}

}  // namespace

SocketListener::SocketListener(std::size_t bufferSize, std::uint16_t port,
                               const std::string& address)
    : AbstractSocketObject(port, address),
      buffer_(std::make_unique<unsigned char[]>(bufferSize)),
      bufferSize_(bufferSize),
      joinGroup_(true) {}

SocketListener::SocketListener(std::size_t bufferSize, std::uint16_t port)
    : AbstractSocketObject(port, ""),
      buffer_(std::make_unique<unsigned char[]>(bufferSize)),
      bufferSize_(bufferSize),
      joinGroup_(false) {}

SocketListener::~SocketListener() {
    stop();
}

void SocketListener::connect() {
    // Marked connected only once every step below has worked: a listener that
    // failed half way must not pass for one that hears.
    connected_ = false;
    if (socket_) {
        boost::system::error_code ignored;
        socket_->close(ignored);
        socket_.reset();
    }
    try {
        openAndBind();
    } catch (...) {
        boost::system::error_code ignored;
        if (socket_) {
            socket_->close(ignored);
            socket_.reset();
        }
        throw;
    }
    postReceive();
    connected_ = true;
}

void SocketListener::openAndBind() {
    socket_ = std::make_unique<udp::socket>(ioContext_);
    const udp::endpoint listening(asio::ip::make_address_v4("0.0.0.0"), port_);
    boost::system::error_code ec;
    socket_->open(udp::v4(), ec);
    throwIf(ec, "open");
    socket_->set_option(asio::socket_base::reuse_address(true), ec);
    throwIf(ec, "set_option");
    const int fd = socket_->native_handle();
    if (requestedBuffer_ > 0 && setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &requestedBuffer_,
                                           sizeof requestedBuffer_) != 0) {
        // Without the privilege the system caps the plain option at its limit.
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &requestedBuffer_, sizeof requestedBuffer_);
    }
    int granted = 0;
    socklen_t length = sizeof granted;
    getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &length);
    grantedBuffer_ = granted;
    const int on = 1;
    kernelTimestamps_ = setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0;
    socket_->bind(listening, ec);
    throwIf(ec, "bind");
    if (joinGroup_) {
        const auto group = endpoint_.address();
        if (group.is_v4()) {
            socket_->set_option(asio::ip::multicast::join_group(group.to_v4()), ec);
        } else {
            socket_->set_option(
                asio::ip::multicast::join_group(group.to_v6(), group.to_v6().scope_id()), ec);
        }
        throwIf(ec, "set_option");
    }
}

void SocketListener::disconnect() {
    closeSocket();
    connected_ = false;
}

void SocketListener::reconnect() {
    const bool wasReceiving = flag_.load();
    if (wasReceiving) {
        stop();
    }
    disconnect();
    connect();
    if (wasReceiving) {
        start(TimedReceiveCallback(callback_));
    }
}

void SocketListener::start(ReceiveCallback callback) {
    start(TimedReceiveCallback(
        [callback = std::move(callback)](const unsigned char* data, unsigned long size,
                                         const std::string& sender,
                                         std::int64_t) { callback(data, size, sender); }));
}

void SocketListener::start(TimedReceiveCallback callback) {
    if (receiveThread_.joinable()) {
        stop();
    }
    if (!connected_) {
        connect();
    }
    if (!connected_) {
        log::warning(log::lcNet, "SocketListener::start : try to start but isn't connected");
        return;
    }
    callback_ = std::move(callback);
    // Restarted here rather than on the thread, so that a stop() right after
    // start() cannot be undone by the thread's restart.
    ioContext_.restart();
    receiveThread_ = std::thread(&SocketListener::receiveLoop, this);
}

void SocketListener::stop() {
    ioContext_.stop();
    if (receiveThread_.joinable()) {
        try {
            receiveThread_.join();
        } catch (const std::exception& e) {
            log::warning(log::lcNet, std::string("Exception: ") + e.what());
        }
    }
    flag_ = false;
}

void SocketListener::postReceive() {
    socket_->async_wait(udp::socket::wait_read,
                        [this](const boost::system::error_code& ec) { handleReadable(ec); });
}

void SocketListener::handleReadable(const boost::system::error_code& ec) {
    if (ec) {
        return;
    }
    // A bounded batch, so that timers sharing this context keep their time when
    // datagrams pour in.
    for (int i = 0; i < 64 && socket_ && receiveOne(); ++i) {
    }
    if (socket_) {
        postReceive();
    }
}

bool SocketListener::receiveOne() {
    sockaddr_storage from{};
    iovec part{buffer_.get(), bufferSize_};
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(timespec))];
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t size = recvmsg(socket_->native_handle(), &message, MSG_DONTWAIT);
    if (size < 0) {
        return false;  // nothing queued (or an error the next wait reports)
    }
    const std::int64_t arrival = arrivalOf(message);
    char text[INET6_ADDRSTRLEN] = {};
    if (from.ss_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(from).sin_addr, text, sizeof text);
    } else if (from.ss_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(from).sin6_addr, text,
                  sizeof text);
    }
    if (callback_) {
        callback_(buffer_.get(), static_cast<unsigned long>(size), text, arrival);
    }
    return true;
}

void SocketListener::receiveLoop() {
    // Timers that share this context (an NTC master's probes) would otherwise
    // wake up to 50 us late each, the kernel's default slack.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    log::info(log::lcNet, "waiting for packets ...");
    flag_ = true;
    try {
        ioContext_.run();
    } catch (const std::exception& e) {
        log::warning(log::lcNet, std::string("Exception: ") + e.what());
    }
    flag_ = false;
    try {
        disconnect();
    } catch (const std::exception& e) {
        log::warning(log::lcNet, std::string("Exception: ") + e.what());
    }
}

}  // namespace vq
