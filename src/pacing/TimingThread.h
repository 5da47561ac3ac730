#pragma once

namespace vq::pacing {

// Readies the calling thread for waking at exact moments: the smallest timer
// slack, and a low real-time priority where the user may have one (audio
// group, root). Refused priority leaves an ordinary thread, which still works.
void prepareTimingThread();

}  // namespace vq::pacing
