#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "core/TimecodeEncoder.h"
#include "pacing/TimingThread.h"

// What the benchmarks of paced loops (MTC, Art-Net) measure alike.
namespace vq::bench {

// The value below which a share `p` (0..1) of the values lie; NaN for none.
double percentile(std::vector<double> values, double p);

// CPU time of this process so far, user and system, in seconds.
double cpuSeconds();

// How late a bare sleeping thread wakes at this machine's clock, with a paced
// loop's thread settings (`priority`) but without its early wake-up: one value (us) per
// period over `run`. What any sleeping thread gets here, so a loop's figures
// can be read against it. `threadCpuSeconds`, when given, gets the CPU time the
// sleeping thread used, for a run beside another loop to take out of the
// process's figure. `startNs` (steady clock) is the first moment it sleeps
// to; by default a millisecond from now. A loop's own moments make the fairest
// control: both then meet the same hiccups of the machine.
std::vector<double> bareSleepLatenessUs(
    double periodNs, std::chrono::nanoseconds run, double* threadCpuSeconds = nullptr,
    std::int64_t startNs = 0, pacing::TimingPriority priority = pacing::TimingPriority::Realtime);

// What running an encoder for a while took: the wall time from start to the
// end of stop, and the process's CPU time over it as a share of one core.
struct RunCost {
    double wallSeconds = 0;
    double cpuPercentOfOneCore = 0;
};

// Starts the encoder, lets it run for `run`, stops it.
RunCost runEncoder(TimecodeEncoder& encoder, std::chrono::nanoseconds run);

}  // namespace vq::bench
