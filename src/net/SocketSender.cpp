/*
 * Sends datagrams over one UDP socket that the constructor opens and each connect() opens anew.
 * Single sends go through sendLocked(), while sendAll() lays its datagrams out in arrays of
 * message headers that sendBatchLocked() passes to sendmmsg. One mutex covers the socket, the
 * stored endpoint and those arrays, so the helpers ending in Locked expect it held. Send failures
 * come back as results, whereas a failed open throws.
 */
#include "net/SocketSender.h"

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <cerrno>
#include <cstring>

#include "log/Log.h"

namespace vq {

using boost::asio::ip::udp;

SocketSender::SocketSender(std::uint16_t port, const std::string& address, bool multicast)
    : AbstractSocketObject(port, address) {
    // The base class's flag holds the multicast choice here; isMulticast() reads it back.
    flag_ = multicast;
    SocketSender::connect();
}

SocketSender::~SocketSender() = default;

void SocketSender::connect() {
    std::lock_guard lock(sendLock_);
    connected_ = true;
    // The old socket goes first, so a failed open leaves none behind and sends then answer
    // not_connected. Opening anew also lets the family follow an endpoint_ that changed between
    // IPv4 and IPv6.
    if (socket_) {
        boost::system::error_code ignored;
        socket_->close(ignored);
        socket_.reset();
    }
    auto socket = std::make_unique<udp::socket>(ioContext_);
    boost::system::error_code ec;
    socket->open(endpoint_.address().is_v4() ? udp::v4() : udp::v6(), ec);
    if (ec) {
        throw boost::system::system_error(ec, "open");
    }
    socket_ = std::move(socket);
}

void SocketSender::disconnect() {
    std::lock_guard lock(sendLock_);
    ioContext_.stop();
    closeSocket();
    connected_ = false;
}

void SocketSender::setAddress(const std::string& address) {
    {
        // The lock ends before reconnect(), because connect() and disconnect() take this same
        // mutex, which is not recursive.
        std::lock_guard lock(sendLock_);
        storeAddress(address);
    }
    reconnect();
}

bool SocketSender::sendData(const void* data, std::size_t size) {
    if (data == nullptr || size == 0) {
        return false;
    }
    std::lock_guard lock(sendLock_);
    const boost::system::error_code ec = sendLocked(data, size, endpoint_);
    if (ec) {
        log::warning(log::lcNet, "send to " + endpoint_.address().to_string() + ":" +
                                     std::to_string(endpoint_.port()) + ": " + ec.message());
    }
    return !ec;
}

bool SocketSender::sendTo(const void* data, std::size_t size, const std::string& address,
                          std::uint16_t port) {
    if (data == nullptr || size == 0) {
        return false;
    }
    boost::system::error_code ec;
    // Parsed before locking, so that a bad address never holds up other senders.
    const auto parsed = boost::asio::ip::make_address(address, ec);
    if (ec) {
        return false;
    }
    // Failures are the caller's to count: a peer sending from forged addresses
    // must not be able to fill standard error.
    std::lock_guard lock(sendLock_);
    return !sendLocked(data, size, udp::endpoint(parsed, port));
}

std::size_t SocketSender::sendAll(std::span<const OutgoingDatagram> datagrams) {
    std::lock_guard lock(sendLock_);
    if (!socket_) {
        return 0;
    }
    batchHeaders_.clear();
    // Sized before the loop, since the headers keep pointers into both arrays and growing them on
    // the way would leave those dangling.
    batchParts_.resize(datagrams.size());
    batchTargets_.resize(datagrams.size());
    for (const OutgoingDatagram& d : datagrams) {
        boost::system::error_code ec;
        const auto parsed = boost::asio::ip::make_address(*d.address, ec);
        if (ec || d.data == nullptr || d.size == 0) {
            continue;  // not handed on; the caller counts it
        }
        const udp::endpoint to(parsed, d.port);
        // Counts only the datagrams kept, so a skipped one leaves no gap: if the second of three
        // has a bad address, the third takes slot 1.
        const std::size_t at = batchHeaders_.size();
        std::memcpy(&batchTargets_[at], to.data(), to.size());
        batchParts_[at] = iovec{const_cast<void*>(d.data), d.size};
        mmsghdr header{};
        header.msg_hdr.msg_name = &batchTargets_[at];
        header.msg_hdr.msg_namelen = static_cast<socklen_t>(to.size());
        header.msg_hdr.msg_iov = &batchParts_[at];
        header.msg_hdr.msg_iovlen = 1;
        batchHeaders_.push_back(header);
    }
    return sendBatchLocked();
}

std::size_t SocketSender::sendBatchLocked() {
    // The system takes at most UIO_MAXIOV messages a call and stops at the
    // first that fails; that one is skipped and the rest go on.
    constexpr std::size_t kMaxPerCall = 1024;
    std::size_t handedOn = 0;
    std::size_t next = 0;
    // With five messages of which the third fails, the first call returns 2, the next fails at
    // once and skips one, and the last sends two: handedOn is 4.
    while (next < batchHeaders_.size()) {
        const auto count =
            static_cast<unsigned int>(std::min(kMaxPerCall, batchHeaders_.size() - next));
        const int sent = ::sendmmsg(socket_->native_handle(), &batchHeaders_[next], count, 0);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            ++next;
            continue;
        }
        handedOn += static_cast<std::size_t>(sent);
        next += static_cast<std::size_t>(sent);
    }
    return handedOn;
}

boost::system::error_code SocketSender::sendLocked(const void* data, std::size_t size,
                                                   const udp::endpoint& to) {
    if (!socket_) {
        return boost::asio::error::not_connected;
    }
    // A plain blocking send: a datagram socket never waits long, and the error
    // code is the caller's answer.
    boost::system::error_code ec;
    socket_->send_to(boost::asio::buffer(data, size), to, 0, ec);
    return ec;
}

}  // namespace vq
