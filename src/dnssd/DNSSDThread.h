#pragma once

#include <dns_sd.h>

#include <atomic>
#include <thread>

namespace vq {

// Owns the reference of one dns_sd request and the loop that hands its replies
// to the request's reply handler. Continuous mode runs the loop on a thread of
// its own (registrations, browses); single mode runs it once on the caller's
// thread and ends after the first reply or half a second of quiet (resolves).
//
// Only the loop releases the reference, which is what ends the request; the
// owner may look at it from another thread meanwhile, so it is atomic.
class DNSSDThread {
  public:
    DNSSDThread() = default;
    ~DNSSDThread();
    DNSSDThread(const DNSSDThread&) = delete;
    DNSSDThread& operator=(const DNSSDThread&) = delete;

    // Takes over the reference a successful DNSServiceRegister, DNSServiceBrowse
    // or DNSServiceResolve handed out; none may be held yet.
    void adopt(DNSServiceRef sdRef);
    DNSServiceRef getSdRef() const { return sdRef_.load(); }
    bool isRunning() const { return running_.load(); }

    // The loop; returns when it ends, with the reference released.
    void run(bool once);
    // Joins an earlier thread, then runs the loop on a new one. Throws
    // std::system_error when the thread cannot be created.
    void start(bool once);
    // Ends the loop and waits for its thread (at most one pass). From a reply
    // handler, on the loop's own thread, it only asks the loop to end.
    void stop();
    // Asks the loop to end without waiting.
    void requestStop() { running_.store(false); }

  private:
    void loop(bool once);
    void release();

    std::atomic<bool> running_{false};
    std::atomic<DNSServiceRef> sdRef_{nullptr};
    // Which thread runs the loop now, so that stop knows not to wait for itself.
    std::atomic<std::thread::id> loopThread_{};
    std::thread thread_;
};

}  // namespace vq
