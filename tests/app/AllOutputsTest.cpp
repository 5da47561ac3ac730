// The program with every kind of output at once, judged in one run by decoders
// from outside the project: libltc on what JACK carries from the LTC port,
// jack_midi_dump (read by the standard MTC receiver) on the MIDI port,
// Wireshark's Art-Net dissector on loopback, and the monitor's NTC slave
// following the master. Every capture is moved onto CLOCK_MONOTONIC, so that
// each output's labels can be set against the instants they arrived at.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "JackCapture.h"
#include "JackMidiDump.h"
#include "KeyValueLine.h"
#include "LtcTestSupport.h"
#include "MtcDecoder.h"
#include "Sandbox.h"
#include "TimedRun.h"

extern char** environ;

namespace vq::test {
namespace {

constexpr double kSampleRate = 44100.0;  // the sandbox's JACK server
constexpr double kPeriodS = 256.0 / kSampleRate;

std::int64_t nowNs(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

double monotonicS() {
    return static_cast<double>(nowNs(CLOCK_MONOTONIC)) / 1e9;
}

// `read()` − CLOCK_MONOTONIC in nanoseconds, from the narrowest of many
// bracketing readings (a preemption between the reads widens the bracket).
template <typename Read>
std::int64_t minusMonotonicNs(Read read) {
    std::int64_t narrowest = INT64_MAX;
    std::int64_t offset = 0;
    for (int i = 0; i < 200; ++i) {
        const std::int64_t before = nowNs(CLOCK_MONOTONIC);
        const std::int64_t value = read();
        const std::int64_t after = nowNs(CLOCK_MONOTONIC);
        if (after - before < narrowest) {
            narrowest = after - before;
            offset = value - (before + after) / 2;
        }
    }
    return offset;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// The whole lines of a file another process is still writing: a last line
// without its end is being written and is left for the next read.
std::vector<std::string> linesOf(const std::string& path) {
    std::vector<std::string> lines;
    std::string text = slurp(path);
    text.erase(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

// A child whose standard output and error go to files; ended (if still
// running) with `endSignal` when it goes out of scope.
class Child {
  public:
    Child(std::vector<std::string> argv, const std::string& out, const std::string& err,
          const std::vector<std::string>& env = {}, int endSignal = SIGTERM)
        : endSignal_(endSignal) {
        std::vector<char*> args;
        for (std::string& a : argv) {
            args.push_back(a.data());
        }
        args.push_back(nullptr);
        std::vector<std::string> envText;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry(*e);
            const std::string name = entry.substr(0, entry.find('='));
            const bool replaced = std::any_of(env.begin(), env.end(), [&](const std::string& x) {
                return x.substr(0, x.find('=')) == name;
            });
            if (!replaced) {
                envText.push_back(entry);
            }
        }
        for (const std::string& x : env) {
            if (x.back() != '=') {  // "NAME=" drops NAME
                envText.push_back(x);
            }
        }
        std::vector<char*> envp;
        for (std::string& e : envText) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() { end(endSignal_); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }
    bool running() { return pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == 0; }
    // Signals the child and waits for it; returns its wait status.
    int end(int signalNumber) {
        if (pid_ > 0) {
            if (waitpid(pid_, &status_, WNOHANG) == 0) {
                kill(pid_, signalNumber);
                waitpid(pid_, &status_, 0);
            }
            pid_ = -1;
        }
        return status_;
    }

  private:
    pid_t pid_ = -1;
    int status_ = 0;
    int endSignal_;
};

// A JACK client of the test's own that keeps each cycle's frame-to-time
// mapping, and marks the MIDI monitor's stream every few cycles with a note
// that carries the mark's number: the monitor counts frames from its own
// start, and a mark ties that count to JACK's frame time.
class JackClock {
  public:
    struct Cycle {
        jack_nframes_t firstFrame = 0;
        jack_nframes_t frames = 0;
        jack_time_t firstUsecs = 0;
        jack_time_t nextUsecs = 0;
    };
    // Often, so that few messages fall between two marks that a slip of the
    // monitor's count sets apart.
    static constexpr int kMarkEvery = 8;  // cycles, about 46 ms

    JackClock() : cycles_(1 << 16), marks_(1 << 14) {
        client_ = jack_client_open("vq-judge-clock", JackNoStartServer, nullptr);
        if (client_ == nullptr) {
            return;
        }
        marksPort_ =
            jack_port_register(client_, "marks", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(client_, &JackClock::process, this);
        if (marksPort_ == nullptr || jack_activate(client_) != 0) {
            jack_client_close(client_);
            client_ = nullptr;
        }
    }
    ~JackClock() {
        if (client_ != nullptr) {
            jack_client_close(client_);
        }
    }
    JackClock(const JackClock&) = delete;
    JackClock& operator=(const JackClock&) = delete;

    bool ok() const { return client_ != nullptr; }
    bool hasPort(const std::string& name) const {
        return jack_port_by_name(client_, name.c_str()) != nullptr;
    }
    bool connectMarksTo(const std::string& port) {
        const int rc = jack_connect(client_, jack_port_name(marksPort_), port.c_str());
        return rc == 0 || rc == EEXIST;
    }
    // The playback latency JACK gives a port, in frames.
    jack_nframes_t playbackLatency(const std::string& name) const {
        jack_port_t* port = jack_port_by_name(client_, name.c_str());
        jack_latency_range_t range{};
        if (port != nullptr) {
            jack_port_get_latency_range(port, JackPlaybackLatency, &range);
        }
        return range.max;
    }

    std::vector<Cycle> cycles() const {
        const std::size_t n = cyclesWritten_.load(std::memory_order_acquire);
        return {cycles_.begin(), cycles_.begin() + static_cast<std::ptrdiff_t>(n)};
    }
    // The frame time each mark went out at, by mark number.
    std::vector<jack_nframes_t> marks() const {
        const std::size_t n = marksWritten_.load(std::memory_order_acquire);
        return {marks_.begin(), marks_.begin() + static_cast<std::ptrdiff_t>(n)};
    }

  private:
    static int process(jack_nframes_t frames, void* self) {
        auto* me = static_cast<JackClock*>(self);
        void* buffer = jack_port_get_buffer(me->marksPort_, frames);
        jack_midi_clear_buffer(buffer);
        const std::size_t c = me->cyclesWritten_.load(std::memory_order_relaxed);
        if (c >= me->cycles_.size()) {
            return 0;
        }
        Cycle& cycle = me->cycles_[c];
        float period = 0;
        jack_get_cycle_times(me->client_, &cycle.firstFrame, &cycle.firstUsecs, &cycle.nextUsecs,
                             &period);
        cycle.frames = frames;
        me->cyclesWritten_.store(c + 1, std::memory_order_release);
        const std::size_t m = me->marksWritten_.load(std::memory_order_relaxed);
        if (c % kMarkEvery == 0 && m < me->marks_.size()) {
            const jack_midi_data_t note[3] = {0x90, static_cast<jack_midi_data_t>(m & 0x7F),
                                              static_cast<jack_midi_data_t>((m >> 7) & 0x7F)};
            if (jack_midi_event_write(buffer, 0, note, 3) == 0) {
                me->marks_[m] = cycle.firstFrame;
                me->marksWritten_.store(m + 1, std::memory_order_release);
            }
        }
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* marksPort_ = nullptr;
    std::vector<Cycle> cycles_;
    std::atomic<std::size_t> cyclesWritten_{0};
    std::vector<jack_nframes_t> marks_;
    std::atomic<std::size_t> marksWritten_{0};
};

// JACK time (us) of the frame `into` a cycle, or none when the cycle's times
// are not a period apart: around a late cycle JACK can hand out times that
// place nothing.
std::optional<double> timeInCycle(jack_time_t firstUsecs, jack_time_t nextUsecs,
                                  jack_nframes_t frames, std::int64_t into) {
    const double spanUs = static_cast<double>(nextUsecs) - static_cast<double>(firstUsecs);
    const double nominalUs = 1e6 * frames / kSampleRate;
    if (frames == 0 || spanUs < nominalUs / 2 || spanUs > nominalUs * 2) {
        return std::nullopt;
    }
    return static_cast<double>(firstUsecs) + static_cast<double>(into) * spanUs / frames;
}

// JACK time (us) of a frame time, by the cycle that covers it.
std::optional<double> usecsOfFrame(const std::vector<JackClock::Cycle>& cycles,
                                   std::int64_t frame) {
    for (const JackClock::Cycle& c : cycles) {
        const std::int64_t into = frame - std::int64_t{c.firstFrame};
        if (into >= 0 && into < c.frames) {
            return timeInCycle(c.firstUsecs, c.nextUsecs, c.frames, into);
        }
    }
    return std::nullopt;
}

// How labels are counted and how fast they run, as the receivers' standards
// define them (not the program's table).
struct Rate {
    int nominal;
    double fps;
    bool drop;
};
constexpr Rate k24{24, 24.0, false};
constexpr Rate k25{25, 25.0, false};
constexpr Rate k2997df{30, 30000.0 / 1001.0, true};
constexpr Rate k30{30, 30.0, false};

// The instant a label begins, in seconds from 00:00:00:00.
double nominalSeconds(int h, int m, int s, int f, const Rate& rate) {
    const long long minutes = h * 60LL + m;
    long long index = (minutes * 60 + s) * rate.nominal + f;
    if (rate.drop) {
        index -= 2 * (minutes - minutes / 10);
    }
    return static_cast<double>(index) / rate.fps;
}

// One label seen on an output: when it arrived (CLOCK_MONOTONIC, s) and
// where it stands (s from 00:00:00:00).
struct Seen {
    double atS;
    double labelS;
};

double median(std::vector<double> v) {
    if (v.empty()) {
        return NAN;
    }
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double quantile(std::vector<double> v, double q) {
    if (v.empty()) {
        return NAN;
    }
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

struct Figures {
    std::size_t count = 0;
    double medianMs = NAN;  // arrival − label time
    double p10Ms = NAN, p90Ms = NAN;
    double driftMs = NAN;  // second half's median − first half's
};

Figures figuresOf(const std::vector<Seen>& seen, double fromS, double toS, double originS) {
    std::vector<double> all, first, second;
    const double halfS = (fromS + toS) / 2;
    for (const Seen& s : seen) {
        if (s.atS < fromS || s.atS >= toS) {
            continue;
        }
        const double ms = (s.atS - s.labelS - originS) * 1e3;
        all.push_back(ms);
        (s.atS < halfS ? first : second).push_back(ms);
    }
    Figures f;
    f.count = all.size();
    f.medianMs = median(all);
    f.p10Ms = quantile(all, 0.1);
    f.p90Ms = quantile(all, 0.9);
    f.driftMs = median(second) - median(first);
    return f;
}

std::vector<std::uint8_t> hexBytes(const std::string& text) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

std::vector<std::string> split(const std::string& line, char by) {
    std::vector<std::string> parts;
    std::istringstream in(line);
    std::string part;
    while (std::getline(in, part, by)) {
        parts.push_back(part);
    }
    return parts;
}

// The last lines of a file, for a failure's message.
std::string tail(const std::string& path) {
    const auto lines = linesOf(path);
    std::string text;
    for (std::size_t i = lines.size() > 10 ? lines.size() - 10 : 0; i < lines.size(); ++i) {
        text += lines[i] + "\n";
    }
    return text;
}

struct Row {
    const char* what;
    const char* fps;
    const char* startAt;
    std::vector<std::string> outputs;
    Rate ltc, mtc, artNet;
    int mtcRateCode;      // as the MIDI standard numbers the rates
    int artNetType;       // 0 film, 1 EBU, 2 drop-frame, 3 SMPTE
    double artNetLeadMs;  // how far Art-Net's labels trail the transport
};

const Row kRows[] = {
    {"25 fps, Art-Net 40 ms back, MTC at 24",
     "25",
     "00:00:57:00",
     {"ltc", "mtc:fps=24", "artnet:interface=lo,to=127.0.0.1,offset=-40ms", "ntc"},
     k25,
     k24,
     k25,
     0,
     1,
     40.0},
    {"29.97 drop-frame across a minute, Art-Net at 30 and a frame back",
     "29.97df",
     "00:00:57;00",
     {"ltc", "mtc", "artnet:interface=lo,to=127.0.0.1,fps=30,offset=-1f", "ntc"},
     k2997df,
     k2997df,
     k30,
     2,
     3,
     1000.0 / 30.0},
};

void PrintTo(const Row& row, std::ostream* out) {
    *out << row.what;
}

// Each judge's view of one run, on CLOCK_MONOTONIC.
struct Captures {
    std::vector<Seen> ltc, mtc, artNet, ntc;
    std::vector<Seen> ntcStopped;   // the slave's readings once the master stopped
    double lastQuarterFrameS = -1;  // the last MTC message of any piece
    std::vector<double> xrunsS;     // cycles JACK reported late
    std::vector<std::string> problems;
    // libltc reads a frame cut by a cycle the server missed as bits of
    // another; the drop-frame flag is the one bit that shows it.
    std::size_t ltcWrongFlags = 0;
};

class AllOutputsTest : public ::testing::TestWithParam<Row> {
  protected:
    void SetUp() override {
        char folder[] = "/tmp/vq-all-outputs-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        top_ = folder;
    }
    void TearDown() override {
        const std::string cmd = "rm -rf '" + top_ + "'";
        if (!HasFailure()) {
            std::system(cmd.c_str());
        } else {
            std::printf("kept for reading: %s\n", top_.c_str());
        }
    }
    std::string path(const char* name) const { return dir_ + "/" + name; }
    // One run of the program and every judge, in a folder of its own (the
    // program's preferences too). What must hold in any run is asserted; what
    // a loaded machine can spoil is a miss in `run`, with the server's late
    // cycles when there were any.
    void playOnce(const Row& row, TimedRun& run);

    std::string top_;
    std::string dir_;  // the run's
    int runs_ = 0;
};

void AllOutputsTest::playOnce(const Row& row, TimedRun& run) {
    dir_ = top_ + "/run" + std::to_string(++runs_);
    ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0) << dir_;
    JackClock clock;
    ASSERT_TRUE(clock.ok()) << "no JACK server";
    testing::JackCapture ltcCapture(120.0);
    ASSERT_TRUE(ltcCapture.ok()) << ltcCapture.error();
    ASSERT_EQ(ltcCapture.sampleRate(), kSampleRate);

    Child tshark({"tshark", "-i", "lo", "-f", "udp port 6454", "-l", "-T", "fields", "-E",
                  "separator=,", "-e", "frame.time_epoch", "-e", "artnet.header.opcode", "-e",
                  "artnet.header.protver", "-e", "udp.payload"},
                 path("artnet.txt"), path("tshark.log"), {}, SIGINT);
    ASSERT_TRUE(tshark.started());
    ASSERT_TRUE(waitUntil(
        [&] { return slurp(path("tshark.log")).find("Capturing on") != std::string::npos; }, 30.0))
        << slurp(path("tshark.log"));

    std::vector<std::string> argv = {VQ_APP_BINARY, "--headless", "--start",    "--fps", row.fps,
                                     "--start-at",  row.startAt,  "--osc-port", "9000"};
    for (const std::string& output : row.outputs) {
        argv.push_back("--output");
        argv.push_back(output);
    }
    Child program(argv, path("status.txt"), path("program.log"),
                  {"XDG_CONFIG_HOME=" + dir_, "DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="});
    ASSERT_TRUE(program.started());
    // Two lines: the second comes from the event loop, when OSC listens.
    ASSERT_TRUE(waitUntil([&] { return linesOf(path("status.txt")).size() >= 2; }, 30.0))
        << slurp(path("status.txt")) << slurp(path("program.log"));
    ASSERT_TRUE(waitUntil([&] {
        return clock.hasPort("Velloquarnite:ltc_out") && clock.hasPort("Velloquarnite:mtc_out");
    })) << slurp(path("status.txt"));
    for (const std::string& line : linesOf(path("status.txt"))) {
        EXPECT_EQ(line.find('('), std::string::npos)
            << "an output says why it does not send: " << line;
    }

    ASSERT_TRUE(ltcCapture.connectFrom("Velloquarnite:ltc_out"));
    mtc::testkit::JackMidiDump dump("vq-judge-mtc", "Velloquarnite:mtc_out", true);
    ASSERT_TRUE(dump.ok());
    ASSERT_TRUE(clock.connectMarksTo("vq-judge-mtc:input"));
    Child monitor({VQ_MONITOR_PROGRAM, "--duration", "120", "--interval", "0.05", "--fps", row.fps},
                  path("ntc.txt"), path("monitor.log"));
    ASSERT_TRUE(monitor.started());
    const double connectedS = monotonicS();
    const std::int64_t jackMinusMonoAtStartNs =
        minusMonotonicNs([] { return static_cast<std::int64_t>(jack_get_time()) * 1000; });

    // Measure while the slave shows five seconds of play.
    const auto ntcPlaying = [&] {
        std::vector<double> times;
        for (const std::string& line : linesOf(path("ntc.txt"))) {
            auto f = keyValues(line);
            if (f["state"] == "playing") {
                times.push_back(std::stod(f["steady"]));
            }
        }
        return times;
    };
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto t = ntcPlaying();
            return t.size() > 1 && t.back() - t.front() >= 5.0;
        },
        60.0))
        << tail(path("ntc.txt")) << slurp(path("monitor.log"));

    const double stopSentS = monotonicS();
    ASSERT_EQ(std::system("oscsend osc.udp://127.0.0.1:9000 /velloquarnite/stop"), 0);
    const double stopDoneS = monotonicS();
    // A second of the slave holding the master's time (a stopped master has
    // its slaves hold the time, as paused), all of which every other judge
    // watches too.
    const auto ntcStopped = [&] {
        std::vector<double> times;
        for (const std::string& line : linesOf(path("ntc.txt"))) {
            auto f = keyValues(line);
            if ((f["state"] == "stopped" || f["state"] == "paused") &&
                std::stod(f["steady"]) > stopDoneS) {
                times.push_back(std::stod(f["steady"]));
            }
        }
        return times;
    };
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto t = ntcStopped();
            return t.size() > 1 && t.back() - t.front() >= 1.0;
        },
        30.0))
        << tail(path("ntc.txt"));
    const double watchedUntilS = monotonicS();

    // JACK's clock and the wall clock, both against CLOCK_MONOTONIC.
    const std::int64_t jackMinusMonoNs =
        minusMonotonicNs([] { return static_cast<std::int64_t>(jack_get_time()) * 1000; });
    const std::int64_t realMinusMonoNs = minusMonotonicNs([] { return nowNs(CLOCK_REALTIME); });
    const jack_nframes_t ltcLatency = clock.playbackLatency("Velloquarnite:ltc_out");
    monitor.end(SIGTERM);
    tshark.end(SIGINT);
    EXPECT_EQ(program.end(SIGTERM), 0) << slurp(path("program.log"));
    const auto jackToMonoS = [&](double usecs) {
        return (usecs * 1e3 - static_cast<double>(jackMinusMonoNs)) / 1e9;
    };

    Captures c;
    // LTC: libltc's frames, each at its first sample's JACK time.
    {
        std::vector<float> samples;
        std::vector<testing::JackCapture::Cycle> cycles;
        ltcCapture.take(samples);
        ltcCapture.takeCycles(cycles);
        EXPECT_EQ(ltcCapture.overflows(), 0u);
        for (const jack_time_t usecs : ltcCapture.xrunTimes()) {
            c.xrunsS.push_back(jackToMonoS(static_cast<double>(usecs)));
        }
        std::size_t k = 0;
        for (const testing::DecodedFrame& d :
             testing::decodeAll(samples, kSampleRate, row.ltc.fps)) {
            while (k + 1 < cycles.size() &&
                   cycles[k + 1].firstSample <= static_cast<std::uint64_t>(d.startSample)) {
                ++k;
            }
            const auto& cy = cycles[k];
            const auto usecs = timeInCycle(cy.firstUsecs, cy.nextUsecs, cy.frames,
                                           static_cast<std::int64_t>(d.startSample) -
                                               static_cast<std::int64_t>(cy.firstSample));
            if (!usecs || d.startSample < static_cast<long long>(cy.firstSample) ||
                d.startSample >= static_cast<long long>(cy.firstSample + cy.frames)) {
                continue;  // in a cycle the capture missed, or one with no times
            }
            if (static_cast<bool>(d.frame.dfbit) != row.ltc.drop) {
                ++c.ltcWrongFlags;
            }
            c.ltc.push_back(
                {jackToMonoS(*usecs),
                 nominalSeconds(d.time.hours, d.time.mins, d.time.secs, d.time.frame, row.ltc)});
        }
    }
    // MTC: whole quarter-frame cycles, each at its piece 0's frame time; the
    // marks tie the monitor's count to JACK's frame time.
    {
        const auto messages = dump.timedMessages();
        const auto marks = clock.marks();
        const auto cycles = clock.cycles();
        std::vector<std::pair<std::int64_t, std::int64_t>> ties;  // monitor count, frame time
        for (const auto& m : messages) {
            if (m.bytes.size() == 3 && m.bytes[0] == 0x90) {
                const std::size_t number = m.bytes[1] | std::size_t{m.bytes[2]} << 7;
                if (number < marks.size()) {
                    ties.emplace_back(m.frame, std::int64_t{marks[number]});
                }
            }
        }
        ASSERT_GE(ties.size(), 2u) << "no marks reached the MIDI monitor";
        // The monitor counts the cycles it is called for: a cycle it misses
        // moves its count against JACK's. A message between two marks that
        // disagree cannot be placed, and is left out.
        const auto frameTimeOf = [&](std::int64_t count) -> std::optional<std::int64_t> {
            const auto next =
                std::upper_bound(ties.begin(), ties.end(), count,
                                 [](std::int64_t v, const auto& t) { return v < t.first; });
            if (next == ties.begin() || next == ties.end()) {
                return std::nullopt;
            }
            const auto before = std::prev(next);
            if (before->second - before->first != next->second - next->first) {
                return std::nullopt;
            }
            return count + before->second - before->first;
        };
        int slips = 0;
        for (std::size_t i = 1; i < ties.size(); ++i) {
            slips += ties[i].second - ties[i].first != ties[i - 1].second - ties[i - 1].first;
        }
        std::printf("  MIDI monitor: %zu marks, %d slips of its count\n", ties.size(), slips);
        mtc::testkit::MtcDecoder decoder;
        std::vector<std::int64_t> quarterFrames;
        for (const auto& m : messages) {
            if (m.bytes.size() == 2 && m.bytes[0] == 0xF1) {
                quarterFrames.push_back(m.frame);
                const auto frame = frameTimeOf(m.frame);
                if (const auto usecs = frame ? usecsOfFrame(cycles, *frame) : std::nullopt) {
                    c.lastQuarterFrameS = std::max(c.lastQuarterFrameS, jackToMonoS(*usecs));
                }
                const auto cycle = decoder.feed(m.bytes[1], quarterFrames.size() - 1);
                if (!cycle) {
                    continue;
                }
                const auto at = frameTimeOf(quarterFrames[cycle->firstPiece]);
                const auto usecs = at ? usecsOfFrame(cycles, *at) : std::nullopt;
                if (cycle->rateCode != row.mtcRateCode || mtc::testkit::frameNumber(*cycle) < 0) {
                    c.problems.push_back("MTC label or rate code out of its rate");
                }
                if (usecs) {
                    c.mtc.push_back({jackToMonoS(*usecs),
                                     nominalSeconds(cycle->hours, cycle->minutes, cycle->seconds,
                                                    cycle->frames, row.mtc)});
                }
            }
        }
    }
    // Art-Net: the dissector's opcode and version, the label from the packet
    // as the Art-Net layout places it, at the kernel's time stamp.
    for (const std::string& line : linesOf(path("artnet.txt"))) {
        const auto fields = split(line, ',');
        if (fields.size() < 4) {
            c.problems.push_back("Art-Net not dissected: " + line);
            continue;
        }
        const auto bytes = hexBytes(fields[3]);
        if (fields[1] != "0x9700" || fields[2] != "14" || bytes.size() < 19 ||
            bytes[18] != row.artNetType) {
            c.problems.push_back("not an ArtTimeCode of the rate: " + line);
            continue;
        }
        const double realS = std::stod(fields[0]);
        c.artNet.push_back(
            {realS - static_cast<double>(realMinusMonoNs) / 1e9,
             nominalSeconds(bytes[17], bytes[16], bytes[15], bytes[14], row.artNet)});
    }
    // NTC: the slave's time at its steady-clock reading.
    for (const std::string& line : linesOf(path("ntc.txt"))) {
        auto f = keyValues(line);
        const Seen seen{std::stod(f["steady"]), std::stod(f["time"])};
        if (f["state"] == "playing") {
            c.ntc.push_back(seen);
        } else if ((f["state"] == "stopped" || f["state"] == "paused") && seen.atS > stopDoneS) {
            c.ntcStopped.push_back(seen);
        }
    }

    // Where the transport stood at 0 on CLOCK_MONOTONIC, by the slave: only a
    // reference for the figures printed.
    const double fromS = connectedS + 1.0;
    const double originS = median([&] {
        std::vector<double> v;
        for (const Seen& s : c.ntc) {
            v.push_back(s.atS - s.labelS);
        }
        return v;
    }());
    const Figures ltc = figuresOf(c.ltc, fromS, stopSentS, originS);
    const Figures mtc = figuresOf(c.mtc, fromS, stopSentS, originS);
    const Figures art = figuresOf(c.artNet, fromS, stopSentS, originS);
    const Figures ntc = figuresOf(c.ntc, fromS, stopSentS, originS);
    const auto report = [](const char* name, const Figures& f) {
        std::printf(
            "  %-8s %5zu labels  arrival − label %+8.3f ms (p10 %+8.3f, p90 %+8.3f), drift "
            "%+7.3f ms\n",
            name, f.count, f.medianMs, f.p10Ms, f.p90Ms, f.driftMs);
    };
    std::printf(
        "%s (relative to NTC's median; JACK − monotonic %.3f ms, moved %+.3f ms over the "
        "run; realtime − monotonic %.6f s; LTC port playback latency %u frames)\n",
        row.what, static_cast<double>(jackMinusMonoNs) / 1e6,
        static_cast<double>(jackMinusMonoNs - jackMinusMonoAtStartNs) / 1e6,
        static_cast<double>(realMinusMonoNs) / 1e9, ltcLatency);
    // Each output's figures, one label a line, for reading after a failure.
    for (const auto& [name, seen] :
         {std::pair{"ltc", &c.ltc}, {"mtc", &c.mtc}, {"artnet", &c.artNet}, {"ntc", &c.ntc}}) {
        std::ofstream out(dir_ + "/" + name + ".seen");
        for (const Seen& s : *seen) {
            out << std::fixed << s.atS - originS << ' ' << s.labelS << ' '
                << (s.atS - s.labelS - originS) * 1e3 << '\n';
        }
    }
    std::printf("  JACK reported %zu late cycles, at", c.xrunsS.size());
    for (const double at : c.xrunsS) {
        std::printf(" %.3f", at - originS);
    }
    std::printf(" s of the transport\n");
    report("LTC", ltc);
    report("MTC", mtc);
    report("Art-Net", art);
    report("NTC", ntc);

    for (const std::string& problem : c.problems) {
        ADD_FAILURE() << problem;
    }
    // What a loaded machine can spoil: set down, and judged below.
    std::vector<std::string> misses;
    if (c.ltcWrongFlags > 0) {
        misses.push_back(std::to_string(c.ltcWrongFlags) +
                         " LTC frames with a wrong drop-frame flag");
    }
    // Every output sent through the whole window. A judge loses some labels
    // on a loaded machine (libltc drops a frame cut by a cycle the capture
    // missed, the MIDI monitor's count slips), so half of them will do for
    // the medians, as long as they reach from one end of the window to the
    // other.
    const double windowS = stopSentS - fromS;
    const auto covers = [&](const char* name, const std::vector<Seen>& seen, const Figures& f,
                            double perSecond) {
        double first = INFINITY, last = -INFINITY;
        for (const Seen& s : seen) {
            if (s.atS >= fromS && s.atS < stopSentS) {
                first = std::min(first, s.atS);
                last = std::max(last, s.atS);
            }
        }
        if (static_cast<double>(f.count) <= 0.5 * windowS * perSecond) {
            misses.push_back(std::string(name) + ": " + std::to_string(f.count) + " labels in " +
                             std::to_string(windowS) + " s");
        }
        if (first - fromS >= 0.5 || stopSentS - last >= 0.5) {
            misses.push_back(std::string(name) + " heard from " + std::to_string(first - fromS) +
                             " s into the window to " + std::to_string(stopSentS - last) +
                             " s before its end");
        }
    };
    covers("LTC", c.ltc, ltc, row.ltc.fps);
    covers("MTC", c.mtc, mtc, row.mtc.fps / 2);
    covers("Art-Net", c.artNet, art, row.artNet.fps);
    covers("NTC", c.ntc, ntc, 10.0);

    // LTC and MTC are placed to the sample in JACK's cycles; Art-Net and NTC
    // run on the steady clock. What any output can be off by is the period in
    // which JACK's frame-to-time mapping is read (one cycle, 5.8 ms): beyond
    // it an output is misplaced, not jittering.
    const double boundMs = kPeriodS * 1e3;
    // Every pair, each output taken back by its own offset: no output is the
    // reference, so a failure names the pairs that disagree.
    struct Judged {
        const char* name;
        Figures figures;
        double shiftMs;  // how far its labels trail the transport's
    };
    const Judged judged[] = {{"LTC", ltc, 0.0},
                             {"MTC", mtc, 0.0},
                             {"Art-Net", art, row.artNetLeadMs},
                             {"NTC", ntc, 0.0}};
    for (std::size_t i = 0; i < std::size(judged); ++i) {
        for (std::size_t j = i + 1; j < std::size(judged); ++j) {
            const double apartMs = (judged[i].figures.medianMs - judged[i].shiftMs) -
                                   (judged[j].figures.medianMs - judged[j].shiftMs);
            EXPECT_LE(std::abs(apartMs), boundMs)
                << judged[i].name << " shows a label " << apartMs << " ms later than "
                << judged[j].name << " (each taken back by its own offset)";
        }
    }
    // A label counted at a wrong rate (or a drop-frame minute counted wrong)
    // moves the arrival − label figure as the run goes on.
    for (const auto& [name, f] :
         {std::pair{"LTC", ltc}, {"MTC", mtc}, {"Art-Net", art}, {"NTC", ntc}}) {
        EXPECT_LE(std::abs(f.driftMs), boundMs) << name << " drifts against real time";
    }

    // Stop: no output begins a frame once the stop has been handled. The
    // stop is in the program's hands at the latest when oscsend returns; MTC
    // is handed to JACK four periods ahead and LTC rendered a period at a
    // time, so what began before can still be under way for five periods.
    const double graceS = stopDoneS + 5 * kPeriodS;
    const auto lastAt = [](const std::vector<Seen>& v) {
        double last = -1;
        for (const Seen& s : v) {
            last = std::max(last, s.atS);
        }
        return last;
    };
    std::printf(
        "  after the stop (sent %.1f ms before oscsend returned): last LTC %+.1f ms, "
        "last MTC %+.1f ms, last Art-Net %+.1f ms\n",
        (stopDoneS - stopSentS) * 1e3, (lastAt(c.ltc) - stopDoneS) * 1e3,
        (c.lastQuarterFrameS - stopDoneS) * 1e3, (lastAt(c.artNet) - stopDoneS) * 1e3);
    EXPECT_LT(lastAt(c.ltc), graceS) << "LTC frames after the stop";
    EXPECT_LT(c.lastQuarterFrameS, graceS) << "MTC quarter frames after the stop";
    EXPECT_LT(lastAt(c.artNet), graceS) << "Art-Net after the stop";
    EXPECT_GT(watchedUntilS - stopDoneS, 1.0);
    ASSERT_GE(c.ntcStopped.size(), 2u);
    for (const Seen& s : c.ntcStopped) {
        EXPECT_EQ(s.labelS, c.ntcStopped.front().labelS) << "NTC's time moves while stopped";
    }

    for (const std::string& miss : misses) {
        run.miss += (run.miss.empty() ? "" : "; ") + miss;
    }
    const auto late = std::count_if(c.xrunsS.begin(), c.xrunsS.end(), [&](double at) {
        return at >= connectedS && at <= watchedUntilS;
    });
    if (late > 0) {
        run.lateBecause = std::to_string(late) + " cycles JACK reported late";
    }
}

TEST_P(AllOutputsTest, EveryOutputShowsTheSameLabelAtTheSameInstantAndStopsOnStop) {
    VQ_REQUIRE_SANDBOX();
    expectOnTimeOrShownLate(
        [&] {
            TimedRun run;
            playOnce(GetParam(), run);
            return HasFatalFailure() ? TimedRun{} : run;
        },
        3);
}

INSTANTIATE_TEST_SUITE_P(Rates, AllOutputsTest, ::testing::ValuesIn(kRows));

}  // namespace
}  // namespace vq::test
