/*
 * Receives UDP datagrams on a thread of its own and hands them to a callback. connect opens the
 * socket and posts a wait on the I/O context; start stores the callback and launches the thread
 * that runs the context. Each wake-up drains the socket in batches and posts the next wait, which
 * keeps the loop going. stop ends the loop and joins the thread, which disconnects as it leaves,
 * so a later start connects again.
 */
#include "net/SocketListener.h"

#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/system/system_error.hpp>
#include <cstdint>

#include "log/Log.h"

namespace vq {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

// Enough to drain a burst of answers in a few calls, bounded in memory for
// listeners with large buffers.
std::size_t datagramsPerBatch(std::size_t bufferSize) {
    // With 1500-byte buffers 65536 / 1500 gives 43, held to 32; with buffers of 64 KiB or more a
    // batch is one datagram.
    constexpr std::size_t kMostBytes = 64 * 1024;
    constexpr std::size_t kMostDatagrams = 32;
    return std::clamp<std::size_t>(kMostBytes / std::max<std::size_t>(bufferSize, 1), 1,
                                   kMostDatagrams);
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
      batch_(bufferSize, datagramsPerBatch(bufferSize)),
      joinGroup_(true) {}

SocketListener::SocketListener(std::size_t bufferSize, std::uint16_t port)
    : AbstractSocketObject(port, ""),
      batch_(bufferSize, datagramsPerBatch(bufferSize)),
      joinGroup_(false) {}

SocketListener::~SocketListener() {
    // Joined before the members go, because the thread uses the batch, the callback and the
    // socket.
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
    // Only registers the wait; nothing is read until a thread runs the context.
    postReceive();
    connected_ = true;
}

void SocketListener::openAndBind() {
    socket_ = std::make_unique<udp::socket>(ioContext_);
    // Listens on every local IPv4 address; endpoint_ serves only to name the group to join.
    const udp::endpoint listening(asio::ip::make_address_v4("0.0.0.0"), port_);
    boost::system::error_code ec;
    socket_->open(udp::v4(), ec);
    throwIf(ec, "open");
    // Has to precede bind to let several sockets share the port.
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
    // Read back because the system may grant another size than requested; Linux, for one, doubles
    // the value.
    getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &length);
    grantedBuffer_ = granted;
    const int on = 1;
    // A refusal is no failure: arrivals then fall back on the time of reading.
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
    // Read before stop, which clears the flag.
    const bool wasReceiving = flag_.load();
    if (wasReceiving) {
        stop();
    }
    disconnect();
    connect();
    if (wasReceiving) {
        // Passes a copy, because start moves its argument into callback_.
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
        // The stopped thread disconnects on its way out, so the check below then connects anew.
        stop();
    }
    if (!connected_) {
        connect();
    }
    if (!connected_) {
        log::warning(log::lcNet, "SocketListener::start : try to start but isn't connected");
        return;
    }
    // Replaced only while no receive thread runs, since that thread reads it without a lock.
    callback_ = std::move(callback);
    // Restarted here rather than on the thread, so that a stop() right after
    // start() cannot be undone by the thread's restart.
    ioContext_.restart();
    receiveThread_ = std::thread(&SocketListener::receiveLoop, this);
}

void SocketListener::stop() {
    // Lets the handler in progress finish, so the join below can wait for a whole drain with its
    // callbacks.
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
    // Closing the socket cancels the wait and ends up here; with no new wait posted, run can
    // return once no other work is left.
    if (ec) {
        return;
    }
    // A bounded number, so that timers sharing this context keep their time
    // when datagrams pour in.
    constexpr std::size_t kMostPerWakeUp = 64;
    // The limit is checked between batches, so batches of 30 can reach 90. socket_ is checked each
    // round in case a callback closed it.
    for (std::size_t received = 0; received < kMostPerWakeUp && socket_;) {
        const std::size_t count = receiveBatch();
        if (count == 0) {
            break;
        }
        received += count;
    }
    if (socket_) {
        postReceive();
    }
}

std::size_t SocketListener::receiveBatch() {
    const std::size_t count = batch_.receive(socket_->native_handle());
    // With an empty callback_ the datagrams are still taken off the socket, and so dropped.
    for (std::size_t i = 0; i < count && callback_; ++i) {
        callback_(batch_.data(i), static_cast<unsigned long>(batch_.size(i)), batch_.sender(i),
                  batch_.arrival(i));
    }
    return count;
}

void SocketListener::receiveLoop() {
    // Timers that share this context (an NTC master's probes) would otherwise
    // wake up to 50 us late each, the kernel's default slack.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    log::info(log::lcNet, "waiting for packets ...");
    flag_ = true;
    try {
        // An exception from a callback leaves run and ends reception. It is logged here because
        // one that escapes a thread terminates the process.
        ioContext_.run();
    } catch (const std::exception& e) {
        log::warning(log::lcNet, std::string("Exception: ") + e.what());
    }
    flag_ = false;
    try {
        // Closes the socket on the thread that read from it; connected_ is then false, which makes
        // the next start open a new one.
        disconnect();
    } catch (const std::exception& e) {
        log::warning(log::lcNet, std::string("Exception: ") + e.what());
    }
}

}  // namespace vq
