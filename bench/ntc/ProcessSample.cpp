/*
 * Reads the figures of one process from /proc and, in PeakWatch, repeats the reading on a thread
 * to keep the highest values. A figure that cannot be read stays zero, so a process that has gone
 * raises no error.
 */
#include "ProcessSample.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace vq::bench {

ProcessSample sample(pid_t pid) {
    ProcessSample s;
    const std::string dir = "/proc/" + std::to_string(pid);
    std::ifstream status(dir + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            s.rssKb = std::atol(line.c_str() + 6);
        } else if (line.rfind("Threads:", 0) == 0) {
            s.threads = std::atol(line.c_str() + 8);
        }
    }
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(dir + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        ++s.fds;
    }
    std::ifstream statFile(dir + "/stat");
    std::string stat((std::istreambuf_iterator<char>(statFile)), {});
    // The command name stands in parentheses and may itself hold spaces or a ')', so counting
    // starts after the last one. Skipping ") " leaves field 3 first; 14 and 15 are user and system
    // time in clock ticks.
    const auto close = stat.rfind(')');
    if (close != std::string::npos) {
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        double utime = 0;
        double stime = 0;
        for (int i = 3; fields >> field; ++i) {
            if (i == 14) {
                utime = std::atof(field.c_str());
            } else if (i == 15) {
                stime = std::atof(field.c_str());
                break;
            }
        }
        // At 100 ticks a second, 250 and 50 ticks give 3.0 seconds.
        s.cpuSeconds = (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    return s;
}

PeakWatch::PeakWatch(pid_t pid, ProcessSample start, std::chrono::milliseconds every)
    : peak_(start), sampler_([this, pid, every] {
          while (watching_) {
              const ProcessSample now = sample(pid);
              // CPU time is not tracked here; the peak keeps the starting sample's value.
              peak_.rssKb = std::max(peak_.rssKb, now.rssKb);
              peak_.threads = std::max(peak_.threads, now.threads);
              peak_.fds = std::max(peak_.fds, now.fds);
              std::this_thread::sleep_for(every);
          }
      }) {}

PeakWatch::~PeakWatch() {
    finish();
}

ProcessSample PeakWatch::finish() {
    // The thread sees this after its current sleep, so the join can take one interval. A second
    // call returns the same peak.
    watching_ = false;
    if (sampler_.joinable()) {
        sampler_.join();
    }
    return peak_;
}

}  // namespace vq::bench
