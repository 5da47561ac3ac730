#include "dnssd/DNSSDThread.h"

#include <poll.h>

#include <cassert>
#include <cerrno>
#include <system_error>

#include "log/Log.h"

namespace vq {

namespace {

// Bounds how long stop waits and how long a single-mode request waits for a reply.
constexpr int kWaitMilliseconds = 500;

}  // namespace

DNSSDThread::~DNSSDThread() {
    stop();
}

void DNSSDThread::adopt(DNSServiceRef sdRef) {
    assert(sdRef && "sdRef");
    DNSServiceRef previous = sdRef_.exchange(sdRef);
    assert(!previous && "a request is already held");
    (void)previous;
}

void DNSSDThread::run(bool once) {
    running_.store(true);
    loop(once);
}

void DNSSDThread::start(bool once) {
    stop();
    // Set here rather than on the new thread: a stop right after start must not be
    // overwritten by the loop starting late, or the join would never return.
    running_.store(true);
    thread_ = std::thread([this, once] { loop(once); });
}

void DNSSDThread::stop() {
    running_.store(false);
    if (loopThread_.load() == std::this_thread::get_id()) {
        return;
    }
    if (thread_.joinable()) {
        thread_.join();
    }
}

void DNSSDThread::release() {
    if (DNSServiceRef sdRef = sdRef_.exchange(nullptr)) {
        DNSServiceRefDeallocate(sdRef);
    }
}

void DNSSDThread::loop(bool once) {
    DNSServiceRef sdRef = sdRef_.load();
    assert(sdRef && "sdRef");
    const int fd = DNSServiceRefSockFD(sdRef);
    assert(fd >= 0 && "fd >= 0");
    loopThread_.store(std::this_thread::get_id());

    while (true) {
        sdRef = sdRef_.load();
        if (!sdRef) {
            break;
        }
        if (!running_.load()) {
            break;
        }
        // poll instead of select: descriptor numbers above FD_SETSIZE are fine.
        pollfd wait{fd, POLLIN, 0};
        const int ready = ::poll(&wait, 1, kWaitMilliseconds);
        if (ready == 0) {
            if (once) {
                break;
            }
            continue;
        }
        int error = ready < 0 ? errno : 0;
        if (ready > 0 && (wait.revents & POLLNVAL)) {
            error = EBADF;
        }
        if (error != 0) {
            log::warning(log::lcDnssd, "Select error: " + std::generic_category().message(error) +
                                           " (" + std::to_string(error) + ")");
            if (error == EINTR) {
                continue;
            }
            break;
        }
        // A hang-up or error on the socket is read as readable, as select would:
        // processing then fails and says so.
        if (wait.revents & (POLLIN | POLLHUP | POLLERR)) {
            const DNSServiceErrorType result = DNSServiceProcessResult(sdRef);
            if (result != kDNSServiceErr_NoError) {
                log::warning(log::lcDnssd,
                             "DNSServiceProcessResult error: " + std::to_string(result));
                break;
            }
        }
    }
    release();
    loopThread_.store(std::thread::id{});
}

}  // namespace vq
