// velloquarnite-monitor: follows an NTC master as a slave and shows what
// arrives, so that NTC can be checked from a second machine.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "MonitorOptions.h"
#include "MonitorState.h"
#include "ntc/NTCSlave.h"

namespace {

// The type a signal handler may write portably; the run loops poll it.
volatile std::sig_atomic_t interrupted = 0;

void onSignal(int) {
    interrupted = 1;
}

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Returns 0 after printing its line, 1 on timeout and 130 when interrupted.
int runOnce(vq::NTCSlave& slave, const vq::monitor::MonitorState& state,
            const vq::monitor::MonitorOptions& options) {
    const auto start = Clock::now();
    // Synchronisation alone is not enough: the line could then show a state and timecode that no
    // sync packet has set yet.
    while (!interrupted && !(slave.isSynchronised() && state.anchored())) {
        if (secondsSince(start) >= options.timeout) {
            std::cerr << "velloquarnite-monitor: no master answered within " << options.timeout
                      << " s\n";
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (interrupted) {
        // The shell's convention for an end by SIGINT, 128 + 2; SIGTERM gives the same status
        // here.
        return 130;
    }
    std::cout << vq::monitor::plainLine(vq::monitor::takeSnapshot(slave, state), *options.rate)
              << std::endl;
    return 0;
}

// Needs options.duration to be set. The time is checked before each wait, not after it: 3 seconds
// at an interval of 1 give lines at about 0, 1, 2 and 3.
int runPlain(vq::NTCSlave& slave, const vq::monitor::MonitorState& state,
             const vq::monitor::MonitorOptions& options) {
    const auto start = Clock::now();
    auto next = start;
    while (!interrupted && secondsSince(start) < *options.duration) {
        std::this_thread::sleep_until(next);
        std::cout << vq::monitor::plainLine(vq::monitor::takeSnapshot(slave, state), *options.rate)
                  << std::endl;
        // Counted from the planned time, not from now, so the time spent printing does not add up.
        // The cast is needed because fractional seconds do not convert to clock ticks implicitly.
        next += std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(options.interval));
    }
    return interrupted ? 130 : 0;
}

int runLive(vq::NTCSlave& slave, const vq::monitor::MonitorState& state,
            const vq::monitor::MonitorOptions& options) {
    auto next = Clock::now();
    while (!interrupted) {
        const std::string line =
            vq::monitor::liveLine(vq::monitor::takeSnapshot(slave, state), *options.rate);
        // Carriage return and erase-to-end keep it on one line.
        std::cout << '\r' << line << "\x1b[K" << std::flush;
        // About a thirtieth of a second, again added to the planned time to hold the rate steady.
        next += std::chrono::microseconds(33333);
        std::this_thread::sleep_until(next);
    }
    // Moves off the refreshed line, so that the shell's prompt does not land on it. An interrupt
    // is the normal end of this mode, hence status 0.
    std::cout << '\n';
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const auto parsed = vq::monitor::parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    // Checked before help, because the options are only valid without an error.
    if (!parsed.error.empty()) {
        std::cerr << "velloquarnite-monitor: " << parsed.error
                  << " (velloquarnite-monitor --help lists the options)\n";
        return 2;
    }
    const vq::monitor::MonitorOptions& options = parsed.options;
    if (options.help) {
        std::cout << vq::monitor::usageText();
        return 0;
    }
    // Installed before the slave starts, so that a signal during the start is remembered and ends
    // the run loop at its first check.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    // A key that cannot be used ends the monitor: it never follows unsigned.
    std::optional<vq::NTCKey> key;
    if (!options.keyFile.empty()) {
        try {
            key = vq::loadNtcKeyFile(options.keyFile);
        } catch (const std::exception& e) {
            std::cerr << "velloquarnite-monitor: " << e.what() << "\n";
            return 2;
        }
    }
    // Declared before the slave and so destroyed after it, also when an exception leaves main: the
    // slave's callback holds a reference to this object.
    vq::monitor::MonitorState state;
    std::unique_ptr<vq::NTCSlave> slave;
    try {
        slave = std::make_unique<vq::NTCSlave>(options.source, options.group, options.master,
                                               std::move(key));
        // The callback needs the slave it belongs to. A plain pointer is enough, as the slave owns
        // the callback's run and outlives its start.
        vq::NTCSlave* raw = slave.get();
        slave->start([raw, &state](const vq::NTCData* data) {
            // A slave told its path delay reads the master's own clock, no
            // longer one a path behind: the latency is read against the
            // packet's time as it arrived.
            const double pathDelay =
                (data->flags & vq::NTC_FLAG_PATH_DELAY) != 0 ? data->path_delay_us / 1e6 : 0.0;
            // A path delay of 2500 microseconds turns a packet clock of 100.000 into 100.0025.
            // Without the flag the clock is used as sent.
            const double clock = vq::ntc_time_seconds(data->clock) + pathDelay;
            state.onPacket(data->kind, clock, raw->getClock(), raw->isPaused(),
                           raw->isSynchronised());
        });
    } catch (const std::exception& e) {
        std::cerr << "velloquarnite-monitor: cannot listen for NTC on UDP port "
                  << vq::NTCSlave::kListenPort << ": " << e.what() << "\n";
        return 3;
    }
    int status = 0;
    if (options.once) {
        status = runOnce(*slave, state, options);
    } else if (options.duration) {
        status = runPlain(*slave, state, options);
    } else {
        status = runLive(*slave, state, options);
    }
    // Ends the slave while the state its callback writes to still exists.
    slave.reset();
    return status;
}
