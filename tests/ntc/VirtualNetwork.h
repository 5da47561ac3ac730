#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <queue>
#include <string>
#include <utility>
#include <vector>

#include "net/DatagramTransport.h"
#include "ntc/NTCDeviceAbstract.h"

namespace vq::test {

// A network in memory with a virtual clock: datagrams between attached
// endpoints arrive `delay` after they were sent, in time order, unless `lose`
// says otherwise. Nothing leaves the process. Every datagram is kept in `sent`
// so that tests can count what went where. Safe to use from several threads.
class VirtualNetwork {
  public:
    struct Datagram {
        std::string from;
        std::string to;
        std::uint16_t port;
        std::vector<unsigned char> bytes;
        std::int64_t sentAt;
    };
    using Handler = std::function<void(const unsigned char* data, std::size_t size,
                                       const std::string& from, std::int64_t arrival)>;

    std::atomic<std::int64_t> now{1'000'000'000'000};  // virtual nanoseconds
    std::int64_t delay = 50'000;                       // one way
    std::function<bool(const Datagram&)> lose;         // true: dropped on the way
    bool keepSent = true;                              // else only the byte tallies

    NanoClock clock() {
        return [this] { return now.load(); };
    }

    void attach(const std::string& address, std::uint16_t port, Handler handler) {
        std::lock_guard lock(lock_);
        handlers_[{address, port}] = std::move(handler);
    }
    void detach(const std::string& address, std::uint16_t port) {
        std::lock_guard lock(lock_);
        handlers_.erase({address, port});
    }

    // The sending side of one host.
    class Host : public DatagramTransport {
      public:
        Host(VirtualNetwork& network, std::string address)
            : network_(network), address_(std::move(address)) {}
        bool sendTo(const void* data, std::size_t size, const std::string& address,
                    std::uint16_t port) override {
            const auto* bytes = static_cast<const unsigned char*>(data);
            network_.post(Datagram{address_, address, port, {bytes, bytes + size}, network_.now});
            return true;
        }

      private:
        VirtualNetwork& network_;
        std::string address_;
    };

    // A datagram from anyone (a forged source, say), sent now.
    void post(Datagram datagram) {
        std::lock_guard lock(lock_);
        bytesFrom[datagram.from] += datagram.bytes.size();
        bytesTo[datagram.to] += datagram.bytes.size();
        if (keepSent) {
            sent.push_back(datagram);
        }
        if (lose && lose(datagram)) {
            return;
        }
        datagram.sentAt += delay;  // now its arrival
        queue_.push(std::move(datagram));
    }

    // Moves the clock to `until`, delivering datagrams and running each
    // master's due work in time order. `masters` expose nextDeadline/runDue.
    template <typename Master>
    void runUntil(std::int64_t until, const std::vector<Master*>& masters) {
        for (;;) {
            std::int64_t next = until;
            {
                std::lock_guard lock(lock_);
                if (!queue_.empty()) {
                    next = std::min(next, queue_.top().sentAt);
                }
            }
            for (Master* master : masters) {
                next = std::min(next, master->nextDeadline());
            }
            now = std::max(now.load(), next);
            deliverDue();
            for (Master* master : masters) {
                if (master->nextDeadline() <= now) {
                    master->runDue();
                }
            }
            if (next >= until) {
                deliverDue();
                return;
            }
        }
    }
    template <typename Master>
    void runFor(std::int64_t nanos, const std::vector<Master*>& masters) {
        runUntil(now + nanos, masters);
    }

    std::vector<Datagram> sentSnapshot() {
        std::lock_guard lock(lock_);
        return sent;
    }

    // Guarded by lock_; read them once the network is idle.
    std::vector<Datagram> sent;
    std::map<std::string, std::uint64_t> bytesFrom;
    std::map<std::string, std::uint64_t> bytesTo;

  private:
    void deliverDue() {
        for (;;) {
            Datagram datagram;
            Handler handler;
            {
                std::lock_guard lock(lock_);
                if (queue_.empty() || queue_.top().sentAt > now) {
                    return;
                }
                datagram = queue_.top();
                queue_.pop();
                const auto it = handlers_.find({datagram.to, datagram.port});
                if (it == handlers_.end()) {
                    continue;  // nobody there
                }
                handler = it->second;
            }
            handler(datagram.bytes.data(), datagram.bytes.size(), datagram.from, datagram.sentAt);
        }
    }

    struct Later {
        bool operator()(const Datagram& a, const Datagram& b) const { return a.sentAt > b.sentAt; }
    };
    std::mutex lock_;  // guards handlers_, queue_ and sent
    std::map<std::pair<std::string, std::uint16_t>, Handler> handlers_;
    std::priority_queue<Datagram, std::vector<Datagram>, Later> queue_;
};

}  // namespace vq::test
