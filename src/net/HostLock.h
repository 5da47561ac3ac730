#pragma once

#include <string>

namespace vq {

// Holds a name for this host while it lives, so that a second holder on the
// same host is refused. The name is an abstract local socket address: it
// belongs to the network namespace (the same scope as the UDP ports it stands
// for) and the system frees it with the process however that ends, so a crash
// leaves nothing stale behind.
class HostLock {
  public:
    // Throws boost::system::system_error ("NAME: Address already in use" when
    // another holder has it).
    explicit HostLock(const std::string& name);
    ~HostLock();
    HostLock(const HostLock&) = delete;
    HostLock& operator=(const HostLock&) = delete;

  private:
    int fd_ = -1;
};

}  // namespace vq
