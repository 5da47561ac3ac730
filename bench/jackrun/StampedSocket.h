#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace vq::bench {

// A UDP socket on loopback that stamps each datagram with the kernel's
// receive time, read on a thread of its own until destroyed.
class StampedSocket {
  public:
    struct Datagram {
        std::int64_t steadyNs;  // the kernel's receive time on the steady clock
        std::vector<unsigned char> bytes;
    };
    using Handler = std::function<void(StampedSocket&, const Datagram&)>;

    StampedSocket(std::uint16_t port, Handler handler);
    ~StampedSocket();
    StampedSocket(const StampedSocket&) = delete;
    StampedSocket& operator=(const StampedSocket&) = delete;

    bool bound() const { return bound_; }
    void sendTo(const void* data, std::size_t size, std::uint16_t port);
    // The receiving thread's CPU time so far.
    double cpuSeconds() const { return 1e-9 * double(cpuNs_.load()); }

  private:
    void run();

    Handler handler_;
    int fd_ = -1;
    bool bound_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<std::int64_t> cpuNs_{0};
    std::thread thread_;
};

}  // namespace vq::bench
