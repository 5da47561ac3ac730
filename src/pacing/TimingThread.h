#pragma once

namespace vq::pacing {

// How a timing thread is scheduled beside the rest of the machine.
enum class TimingPriority {
    // A low real-time priority where the user may have one (audio group,
    // root), so that the thread never queues behind a build. Refused, the
    // thread stays ordinary, which still works.
    Realtime,
    // An ordinary thread. On a virtual machine each wake-up of a real-time
    // thread costs more CPU, about a tenth of a percent of a core at 30
    // wake-ups a second, and delays other threads' wake-ups; a loop that
    // covers a busy CPU otherwise (HedgedLoop) does without it.
    Normal,
};

// Readies the calling thread for waking at exact moments: the smallest timer
// slack, and the priority asked for. Returns 0, or the error number with which
// the system refused the real-time priority (for the caller to say).
int prepareTimingThread(TimingPriority priority = TimingPriority::Realtime);

}  // namespace vq::pacing
