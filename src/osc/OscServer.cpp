/*
 * Takes remote-control messages from a UDP socket, runs them on an OscTarget and answers the
 * sender. A socket notifier calls readDatagrams on the event loop; handle checks the form of each
 * datagram, and perform picks the call by name. Refusals travel back as strings, empty meaning
 * done, and handle turns a non-empty one into an error reply. Subscribers are fed by OscFeed,
 * which sends through the same socket from its own thread. The feed and the notifier exist only
 * once listen has succeeded.
 */
#include "osc/OscServer.h"

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>

#include "log/Log.h"
#include "osc/OscFeed.h"
#include "pacing/SteadyClock.h"

namespace vq::osc {
namespace {

constexpr const char* kPrefix = "/velloquarnite/";
constexpr std::size_t kMaxDatagram = 4096;
constexpr int kRetryMs = 2000;

// Frees what liblo hands out with malloc.
struct FreeText {
    void operator()(char* text) const { std::free(text); }
};
using OwnedText = std::unique_ptr<char, FreeText>;

struct MessageDeleter {
    void operator()(lo_message message) const { lo_message_free(message); }
};

std::string hostOf(const sockaddr_in& address) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return text;
}

std::string describe(const sockaddr_in& address) {
    return hostOf(address) + ":" + std::to_string(ntohs(address.sin_port));
}

// Arguments as liblo lays them out: OSC aligns them to 4 bytes only, so they
// are read without going through the (8-byte aligned) lo_arg union.
const char* stringArg(lo_arg* arg) {
    return reinterpret_cast<const char*>(arg);
}

// T must match the type tag the caller has checked: 4 bytes for ,i and ,f, 8 for ,d.
// lo_message_deserialise has already put the value in host byte order.
template <typename T>
T numberArg(lo_arg* arg) {
    T value{};
    std::memcpy(&value, arg, sizeof value);
    return value;
}

// The path of an OSC message: a NUL-terminated string at its start.
std::string pathOf(const char* data, std::size_t size) {
    const std::size_t length = strnlen(data, size);
    // strnlen returns size when there is no NUL; the empty path that gives is refused by handle as
    // not an OSC message.
    return length < size ? std::string(data, length) : std::string();
}

}  // namespace

OscServer::OscServer(OscTarget& target, const std::string& bindAddress, std::uint16_t port,
                     QObject* parent)
    : QObject(parent), target_(target), where_(bindAddress + ":" + std::to_string(port)) {
    address_.sin_family = AF_INET;
    address_.sin_port = htons(port);
    if (inet_pton(AF_INET, bindAddress.c_str(), &address_.sin_addr) != 1) {
        // Trying again cannot mend a malformed address, so no timer starts, unlike after a bind
        // that fails.
        problem_ = "OSC: cannot listen on " + where_ + ": not an IPv4 address";
        return;
    }
    if (listen()) {
        return;
    }
    retry_.setInterval(kRetryMs);
    connect(&retry_, &QTimer::timeout, this, [this] {
        if (listen()) {
            retry_.stop();
            // Said as the warning it clears was.
            log::warning(log::lcOsc, "OSC: listening on " + where_);
        }
    });
    retry_.start();
}

bool OscServer::listen() {
    socket_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    // Without it the kernel keeps ICMP errors from an unconnected socket.
    if (socket_ < 0 || setsockopt(socket_, IPPROTO_IP, IP_RECVERR, &on, sizeof on) != 0 ||
        bind(socket_, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) != 0) {
        // errno is read before close, which may overwrite it.
        problem_ = "OSC: cannot listen on " + where_ + ": " + std::strerror(errno);
        if (socket_ >= 0) {
            close(socket_);
            socket_ = -1;
        }
        return false;
    }
    problem_.clear();
    // The feed comes before the notifier: readErrors and subscription use feed_ without a null
    // check, so nothing may be read until it exists.
    feed_ = std::make_unique<OscFeed>(socket_);
    notifier_ = std::make_unique<QSocketNotifier>(socket_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &OscServer::readDatagrams);
    return true;
}

OscServer::~OscServer() {
    // The notifier goes first so that it is not left watching a closed descriptor; the socket goes
    // last because both others use it.
    notifier_.reset();
    feed_.reset();  // joins the feed's thread, which sends through the socket
    if (socket_ >= 0) {
        close(socket_);
    }
}

// Before listen succeeds there is no feed and the snapshot is dropped, so a feed started by a
// retry learns the time only from the next publish.
void OscServer::publish(const TimeSnapshot& snapshot) {
    if (feed_) {
        feed_->publish(snapshot);
    }
}

void OscServer::publishSource(const OscTarget::SourceLine& source) {
    if (feed_) {
        feed_->publishSource(source);
    }
}

std::size_t OscServer::subscriberCount() const {
    return feed_ ? feed_->subscriberCount() : 0;
}

void OscServer::readDatagrams() {
    // Errors come first, so subscribers whose port is gone are dropped before new messages are
    // handled.
    readErrors();
    char data[kMaxDatagram];
    // What is left wakes the notifier again once the event loop has run.
    for (int read = 0; read < kReadsPerWake; ++read) {
        sockaddr_in sender{};
        socklen_t senderSize = sizeof sender;
        // MSG_TRUNC makes recvfrom return the real length even when it exceeds the buffer: a
        // 5000-byte datagram gives 5000 and is refused below instead of being parsed in part; 4096
        // bytes still pass.
        const ssize_t n = recvfrom(socket_, data, sizeof data, MSG_TRUNC,
                                   reinterpret_cast<sockaddr*>(&sender), &senderSize);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        }
        if (n < 0) {
            continue;  // an ICMP error of an earlier send, read by readErrors
        }
        if (static_cast<std::size_t>(n) > sizeof data) {
            replyError(sender, "",
                       "message longer than " + std::to_string(kMaxDatagram) + " bytes");
            continue;
        }
        handle(data, static_cast<std::size_t>(n), sender);
    }
}

// Reads the socket's error queue, where Linux reports ICMP answers to datagrams sent earlier by
// the feed or by reply. msg_name receives the address the datagram was sent to, which is what the
// subscriber list is searched by; the payload in data is not looked at. Stops at an empty queue or
// after kReadsPerWake entries.
void OscServer::readErrors() {
    for (int read = 0; read < kReadsPerWake; ++read) {
        sockaddr_in offended{};
        char control[512];
        char data[64];
        iovec part{data, sizeof data};
        msghdr header{};
        header.msg_name = &offended;
        header.msg_namelen = sizeof offended;
        header.msg_iov = &part;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        if (recvmsg(socket_, &header, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) {
            return;
        }
        for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
            if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_RECVERR) {
                continue;
            }
            sock_extended_err error{};
            std::memcpy(&error, CMSG_DATA(c), sizeof error);
            // Port or host unreachable, or refused by a firewall: no one to feed.
            if (error.ee_origin == SO_EE_ORIGIN_ICMP && error.ee_type == 3) {
                // The address may belong to a sender that only got a reply; unsubscribe then finds
                // nothing and its result is ignored.
                feed_->unsubscribe(offended);
            }
        }
    }
}

void OscServer::handle(const char* data, std::size_t size, const sockaddr_in& sender) {
    const std::string path = pathOf(data, size);
    // Tested before deserialising, which takes single messages only, so the sender learns the
    // actual reason.
    if (path == "#bundle") {
        replyError(sender, path, "bundles are not taken; send one message at a time");
        return;
    }
    int result = 0;
    std::unique_ptr<std::remove_pointer_t<lo_message>, MessageDeleter> message(
        lo_message_deserialise(const_cast<char*>(data), size, &result));
    if (!message || path.empty()) {
        replyError(sender, path, "not an OSC message");
        return;
    }
    if (path.rfind(kPrefix, 0) != 0) {
        replyError(sender, path, "unknown method");
        return;
    }
    // liblo gives the tags without the leading comma: ",is" arrives as "is", which is the form
    // perform compares with.
    const char* types = lo_message_get_types(message.get());
    const std::string problem = perform(path.substr(std::strlen(kPrefix)), types ? types : "",
                                        lo_message_get_argv(message.get()), sender);
    if (!problem.empty()) {
        replyError(sender, path, problem);
    }
}

// Looks the method up in a table of closures built for this call. They hold references to the
// parameters, so none may outlive it. Types are checked before argv is read, since argv[0] exists
// only when the tags say so.
std::string OscServer::perform(const std::string& method, const std::string& types, lo_arg** argv,
                               const sockaddr_in& sender) {
    using Action = std::function<std::string()>;
    const auto plain = [&](void (OscTarget::*call)()) -> Action {
        return [this, call, &types] {
            if (!types.empty()) {
                return std::string("takes no arguments, not ,") + types;
            }
            (target_.*call)();
            return std::string();
        };
    };
    // Wraps a target method that takes one string and returns its own refusal. The text points
    // into the message, which handle keeps alive until perform returns.
    const auto text = [&](std::string (OscTarget::*call)(std::string_view)) -> Action {
        return [this, call, &types, argv] {
            if (types != "s") {
                return std::string("takes ,s, not ,") + types;
            }
            return (target_.*call)(stringArg(argv[0]));
        };
    };
    const std::map<std::string, Action> methods = {
        {"start", plain(&OscTarget::start)},
        {"stop", plain(&OscTarget::stop)},
        {"pause", plain(&OscTarget::pause)},
        {"resume", plain(&OscTarget::resume)},
        {"fps", text(&OscTarget::setFps)},
        {"kind", text(&OscTarget::setKind)},
        {"offset", text(&OscTarget::setOffset)},
        {"goto",
         [&] {
             if (types == "s") {
                 return target_.goToText(stringArg(argv[0]));
             }
             // The tag decides how many bytes are read: 8 for d, 4 for f and i. Both ,i 90 and ,d
             // 90.0 go to 90 seconds.
             if (types == "d" || types == "f" || types == "i") {
                 const double seconds = types == "d"   ? numberArg<double>(argv[0])
                                        : types == "f" ? numberArg<float>(argv[0])
                                                       : numberArg<std::int32_t>(argv[0]);
                 return target_.goToSeconds(seconds);
             }
             return std::string("takes ,s \"HH:MM:SS:FF\" or ,d seconds, not ,") + types;
         }},
        {"outputs",
         [&] {
             if (!types.empty()) {
                 return std::string("takes no arguments, not ,") + types;
             }
             // Each output is a reply of its own and spends the reply budget, so lines past it are
             // dropped.
             for (const OscTarget::OutputLine& line : target_.outputs()) {
                 replyOutput(sender, line);
             }
             return std::string();
         }},
        {"output/enable", [&] { return outputSwitch(true, types, argv); }},
        {"output/disable", [&] { return outputSwitch(false, types, argv); }},
        {"output/offset",
         [&] {
             if (types != "is") {
                 return std::string("takes ,is OUTPUT OFFSET, not ,") + types;
             }
             return target_.setOutputOffset(numberArg<std::int32_t>(argv[0]), stringArg(argv[1]));
         }},
        {"source", [&] { return sourceCall(types, argv, sender); }},
        {"subscribe", [&] { return subscription(true, types, argv, sender); }},
        {"unsubscribe", [&] { return subscription(false, types, argv, sender); }},
    };
    const auto found = methods.find(method);
    return found == methods.end() ? std::string("unknown method") : found->second();
}

std::string OscServer::outputSwitch(bool enabled, const std::string& types, lo_arg** argv) {
    if (types != "i") {
        return std::string("takes ,i OUTPUT, not ,") + types;
    }
    return target_.setOutputEnabled(numberArg<std::int32_t>(argv[0]), enabled);
}

// One method both sets and asks, told apart by the tags. The answer goes to the sender alone and
// has the same path and layout as the feed's source message, so a client can read both alike.
std::string OscServer::sourceCall(const std::string& types, lo_arg** argv,
                                  const sockaddr_in& sender) {
    if (types == "s") {
        return target_.setSource(stringArg(argv[0]));
    }
    if (!types.empty()) {
        return "takes ,s SOURCE, or no arguments to ask, not ," + types;
    }
    const OscTarget::SourceLine line = target_.source();
    lo_message message = lo_message_new();
    lo_message_add_string(message, line.text.c_str());
    lo_message_add_string(message, line.status.c_str());
    reply(sender, "/velloquarnite/source", message);
    return {};
}

// Works on the sender's own address unless a URL is given, and then only the port can differ. The
// refusals run in order: malformed URL, foreign host, then a full list or an unknown address as
// the feed reports it.
std::string OscServer::subscription(bool subscribe, const std::string& types, lo_arg** argv,
                                    const sockaddr_in& sender) {
    sockaddr_in address = sender;
    if (types == "s") {
        const char* url = stringArg(argv[0]);
        const OwnedText host(lo_url_get_hostname(url));
        const OwnedText port(lo_url_get_port(url));
        char* end = nullptr;
        // end shows where the digits stopped: "9000" leaves it at the NUL, "9000x" at the x, which
        // is refused. With no port, end and port.get() are both null and so equal, which refuses
        // that case too.
        const long portNumber = port ? std::strtol(port.get(), &end, 10) : 0;
        if (lo_url_get_protocol_id(url) != LO_UDP || !host ||
            inet_pton(AF_INET, host.get(), &address.sin_addr) != 1 || end == port.get() ||
            (end != nullptr && *end != '\0') || portNumber < 1 || portNumber > 65535) {
            return std::string("takes an URL osc.udp://IPV4:PORT/, not ") + url;
        }
        if (address.sin_addr.s_addr != sender.sin_addr.s_addr) {
            return "feeds only the sender's own address (" + hostOf(sender) + "), not " + url;
        }
        address.sin_port = htons(static_cast<std::uint16_t>(portNumber));
    } else if (!types.empty()) {
        return "takes no arguments or ,s URL, not ," + types;
    }
    if (subscribe) {
        return feed_->subscribe(address)
                   ? std::string()
                   : "already " + std::to_string(OscFeed::kMaxSubscribers) + " subscribers";
    }
    return feed_->unsubscribe(address) ? std::string() : describe(address) + " is not subscribed";
}

void OscServer::replyError(const sockaddr_in& to, const std::string& path,
                           const std::string& reason) {
    lo_message message = lo_message_new();
    lo_message_add_string(message, path.c_str());
    lo_message_add_string(message, reason.c_str());
    reply(to, "/velloquarnite/error", message);
}

void OscServer::replyOutput(const sockaddr_in& to, const OscTarget::OutputLine& line) {
    lo_message message = lo_message_new();
    lo_message_add_int32(message, line.id);
    lo_message_add_string(message, line.kind.c_str());
    lo_message_add_int32(message, line.enabled ? 1 : 0);
    lo_message_add_string(message, line.offset.c_str());
    lo_message_add_string(message, line.state.c_str());
    lo_message_add_string(message, line.reason.c_str());
    reply(to, "/velloquarnite/output", message);
}

// Frees message on both paths. The budget is shared by all senders, and a reply over it is
// dropped, not queued, as is one the socket cannot take at once.
void OscServer::reply(const sockaddr_in& to, const char* path, lo_message message) {
    if (!replies_.take(pacing::steadyNowNs())) {
        lo_message_free(message);
        return;
    }
    std::size_t size = 0;
    void* data = lo_message_serialise(message, path, nullptr, &size);
    lo_message_free(message);
    if (data != nullptr) {
        sendto(socket_, data, size, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to),
               sizeof to);
        std::free(data);
    }
}

}  // namespace vq::osc
