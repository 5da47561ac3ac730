#pragma once

namespace vq {

// The application's delegate. The main controller does all the set-up when its
// window loads, and the encoders stop their own output when they are torn
// down, so neither notification has anything to do.
class AppDelegate {
  public:
    void applicationDidFinishLaunching() {}
    void applicationWillTerminate() {}
};

}  // namespace vq
