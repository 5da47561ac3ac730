/*
 * Claims a name by binding an abstract local datagram socket to it and keeping the descriptor open
 * until destruction.
 */
#include "net/HostLock.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <boost/system/system_error.hpp>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace vq {

HostLock::HostLock(const std::string& name) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A leading zero byte makes the address abstract: no file, no clean-up.
    const std::size_t length = std::min(name.size(), sizeof address.sun_path - 1);
    std::memcpy(address.sun_path + 1, name.data(), length);
    // Counts only the bytes in use, since trailing zeros would be part of an abstract name.
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        throw boost::system::system_error(errno, boost::system::system_category(), name);
    }
    if (bind(fd_, reinterpret_cast<const sockaddr*>(&address), size) != 0) {
        // Saved first because close may change errno; closed here because no destructor runs after
        // a constructor throws.
        const int error = errno;
        close(fd_);
        fd_ = -1;
        throw boost::system::system_error(error, boost::system::system_category(), name);
    }
}

HostLock::~HostLock() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

}  // namespace vq
