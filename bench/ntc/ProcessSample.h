#pragma once

#include <sys/types.h>

namespace vq::bench {

// What /proc says of one process: resident memory, threads, open descriptors
// and CPU time used so far.
struct ProcessSample {
    long rssKb = 0;
    long threads = 0;
    long fds = 0;
    double cpuSeconds = 0;
};

ProcessSample sample(pid_t pid);

}  // namespace vq::bench
