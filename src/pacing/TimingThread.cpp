#include "pacing/TimingThread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>

namespace vq::pacing {
namespace {

// Below JACK's own threads (usually 70 and up): the loop only feeds them.
constexpr int kLoopPriority = 10;

}  // namespace

int prepareTimingThread(TimingPriority priority) {
    // Without this the kernel may defer each wake-up by 50 us or more.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    if (priority == TimingPriority::Normal) {
        return 0;
    }
    // The loop sleeps nearly all the time, but must not queue behind a build.
    const sched_param realtime{kLoopPriority};
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &realtime);
}

}  // namespace vq::pacing
