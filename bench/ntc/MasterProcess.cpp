/*
 * Runs a function in a forked child and controls it through two pipes: the child reports on the
 * ready pipe, and the parent closing its end of the quit pipe tells it to stop. No byte travels on
 * the quit pipe; end of file is the message. A result of forkMaster goes to endMaster once, since
 * that closes both descriptors and reaps the child.
 */
#include "MasterProcess.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace vq::bench {

MasterProcess forkMaster(const std::function<void(int, int)>& body) {
    int ready[2];
    int quit[2];
    if (pipe(ready) != 0 || pipe(quit) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    // Whatever the parent has buffered must not be written twice.
    std::cout.flush();
    std::fflush(stdout);
    const pid_t child = fork();
    if (child < 0) {
        std::perror("fork");
        std::exit(1);
    }
    if (child == 0) {
        close(ready[0]);
        // A copy of the write end left open here would keep the child's own read from ever seeing
        // end of file.
        close(quit[1]);
        body(ready[1], quit[0]);
        _exit(1);  // the body must not return
    }
    close(ready[1]);
    close(quit[0]);
    return {child, ready[0], quit[1]};
}

bool endMaster(const MasterProcess& master) {
    // This has to come before waitpid, because the child runs until the pipe closes. The ready
    // pipe stays open until the child is gone, so a late write to it still has a reader.
    close(master.quitFd);
    int status = 0;
    waitpid(master.pid, &status, 0);
    close(master.readyFd);
    // A child ended by a signal counts as a failure, as does one whose body returned.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void waitForQuit(int quitFd) {
    char ignored;
    while (read(quitFd, &ignored, 1) > 0) {
    }
}

void printMasterCounters(const NTCMasterCounters& counters) {
    struct Row {
        const char* name;
        std::uint64_t NTCMasterCounters::*value;
        const char* unit;
    };
    static constexpr Row kRows[] = {
        {"malformed", &NTCMasterCounters::malformed, "count"},
        {"answers_dropped", &NTCMasterCounters::droppedAnswers, "count"},
        {"asks_during_burst", &NTCMasterCounters::asksDuringBurst, "count"},
        {"asks_refused", &NTCMasterCounters::asksRefused, "count"},
        {"records_refused", &NTCMasterCounters::recordsRefused, "count"},
        {"records_evicted", &NTCMasterCounters::recordsEvicted, "count"},
        {"records_expired", &NTCMasterCounters::recordsExpired, "count"},
        {"bursts_completed", &NTCMasterCounters::burstsCompleted, "count"},
        {"bursts_failed", &NTCMasterCounters::burstsFailed, "count"},
        {"send_failures", &NTCMasterCounters::sendFailures, "count"},
        {"probes_sent", &NTCMasterCounters::probesSent, "count"},
        {"bytes_received", &NTCMasterCounters::bytesReceived, "bytes"},
        {"bytes_sent", &NTCMasterCounters::bytesSent, "bytes"},
    };
    for (const Row& row : kRows) {
        std::printf("master_%s: %llu %s\n", row.name,
                    static_cast<unsigned long long>(counters.*row.value), row.unit);
    }
    std::fflush(stdout);
}

}  // namespace vq::bench
