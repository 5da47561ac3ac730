#pragma once

#include <sys/types.h>

#include <functional>

#include "ntc/NTCMaster.h"

namespace vq::bench {

// A master run in a child process, so that its CPU time, memory, threads and
// descriptors can be read apart from the benchmark's own. The child writes to
// its ready pipe once it serves and runs until the parent closes the quit pipe.
struct MasterProcess {
    pid_t pid = -1;
    int readyFd = -1;  // the parent's end: the child's "serving" message
    int quitFd = -1;   // the parent's end: closing it ends the child
};

// Forks; the child runs body(readyWriteFd, quitReadFd), which must not return.
// Ends the benchmark with a message when the pipes or the fork fail.
MasterProcess forkMaster(const std::function<void(int, int)>& body);

// Closes the quit pipe, waits for the child and tells whether it exited 0.
bool endMaster(const MasterProcess& master);

// The child's side: blocks until the parent closes the quit pipe.
void waitForQuit(int quitFd);

// Every counter of the master, one "master_NAME: value unit" line each.
void printMasterCounters(const NTCMasterCounters& counters);

}  // namespace vq::bench
