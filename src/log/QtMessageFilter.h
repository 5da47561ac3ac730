#pragma once

namespace vq::log {

// Qt's own messages (its library warnings, not the program's diagnostics) on
// standard error, one line each, with Qt's category in front. While a Quiet
// lives on a thread, Qt's messages from that thread are counted and dropped:
// reading a damaged preferences file makes Qt print words about variant
// types that tell the user nothing; the reader says what happened instead.
class QtMessageFilter {
  public:
    QtMessageFilter() = delete;

    // Routes Qt's messages through the filter; main calls it first thing.
    static void install();

    class Quiet {
      public:
        Quiet();
        ~Quiet();
        Quiet(const Quiet&) = delete;
        Quiet& operator=(const Quiet&) = delete;

        // Qt messages dropped on this thread since this Quiet began (counted
        // only when install() has run).
        int dropped() const { return dropped_; }

      private:
        friend class QtMessageFilter;
        Quiet* outer_;
        int dropped_ = 0;
    };
};

}  // namespace vq::log
