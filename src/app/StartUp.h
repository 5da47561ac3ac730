#pragma once

#include <cstdint>

namespace vq {

class EncoderWatcher;
class IdleInhibitor;
class ViewController;

// The timer slack the process asks for, in nanoseconds. The kernel lets a
// sleeping thread wake up to this much late (50 µs by default) so that it can
// batch wake-ups; the MTC loop and the NTC threads time their sends by sleeping.
inline constexpr std::uint64_t kTimerSlackNs = 1000;

// Lowers the calling thread's timer slack; threads created afterwards inherit
// it, so this runs first thing in main. Returns false (and changes nothing) when
// the kernel refuses.
// A write to a pipe or socket whose reader went away fails with EPIPE rather
// than ending the process (the default of SIGPIPE): status lines to a closed
// pipe, a datagram or stream socket whose peer is gone. Call before any thread exists.
void ignoreBrokenPipes();

bool lowerTimerSlack(std::uint64_t nanoseconds = kTimerSlackNs);

// The timer slack of the calling thread, in nanoseconds.
std::uint64_t currentTimerSlack();

// Holds `inhibitor` whenever the controller's current encoder is playing.
void inhibitIdleWhilePlaying(const ViewController& controller, const EncoderWatcher& watcher,
                             IdleInhibitor& inhibitor);

}  // namespace vq
