/*
 * Runs PulseAudio's command-line tools as child processes, to record what a server plays and to
 * keep a server for one test. parec writes raw floats into a pipe; a reader thread turns the bytes
 * into samples_, which take() and record() hand to the test under samplesLock_. The server half
 * sets PULSE_SERVER to its own socket before it starts pulseaudio, so clients spawned afterwards
 * look there. Both halves start children through spawn() and stop them through end().
 */
#include "ParecCapture.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace vq::testing {
namespace {

// argv borrows the strings of `args`, which outlive the call. The child gets the environment as it
// is now, with any PULSE_SERVER set just before. A negative `outputFd` leaves it our stdout; a
// failed start gives -1.
pid_t spawn(const std::vector<std::string>& args, int outputFd) {
    std::vector<char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outputFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
    }
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits until the child is gone, so no zombie is left, and resets the pid, so a second call does
// nothing.
void end(pid_t& pid) {
    if (pid > 0) {
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
    }
}

}  // namespace

ParecCapture::ParecCapture(const std::string& source, int sampleRate) : sampleRate_(sampleRate) {
    int fds[2];
    if (pipe(fds) != 0) {
        return;
    }
    pid_ = spawn(
        {"parec", "--device=" + source, "--format=float32le",
         "--rate=" + std::to_string(sampleRate), "--channels=1", "--raw", "--latency-msec=20"},
        fds[1]);
    // With our copy of the write end open, read() would not see the pipe end when parec does, and
    // the destructor's join would hang.
    close(fds[1]);
    fd_ = fds[0];
    reader_ = std::thread([this] { read(); });
}

ParecCapture::~ParecCapture() {
    end(pid_);
    if (reader_.joinable()) {
        reader_.join();
    }
    if (fd_ >= 0) {
        close(fd_);
    }
}

void ParecCapture::read() {
    std::vector<char> pending;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        // A read may stop inside a float: 4095 bytes give 1023 samples, and the 3 bytes left over
        // wait here for the next read.
        pending.insert(pending.end(), buffer, buffer + got);
        const std::size_t whole = pending.size() / sizeof(float);
        std::vector<float> samples(whole);
        std::memcpy(samples.data(), pending.data(), whole * sizeof(float));
        pending.erase(pending.begin(), pending.begin() + static_cast<long>(whole * sizeof(float)));
        std::lock_guard lock(samplesLock_);
        samples_.insert(samples_.end(), samples.begin(), samples.end());
    }
    std::lock_guard lock(samplesLock_);
    ended_ = true;
}

void ParecCapture::take(std::vector<float>& out) {
    std::lock_guard lock(samplesLock_);
    out.insert(out.end(), samples_.begin(), samples_.end());
    samples_.clear();
}

std::vector<float> ParecCapture::record(double seconds) {
    std::vector<float> out;
    take(out);
    // At 48000 Hz, 4 seconds want 192000 samples beyond those already waiting, with a deadline 9
    // seconds away.
    const std::size_t wanted = out.size() + static_cast<std::size_t>(seconds * sampleRate_);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds + 5.0);
    while (out.size() < wanted && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        take(out);
        // take() locks samplesLock_ itself, so it must come before this lock. Samples that arrive
        // in between keep the loop going.
        std::lock_guard lock(samplesLock_);
        if (ended_ && samples_.empty()) {
            break;
        }
    }
    return out;
}

PrivatePulseServer::PrivatePulseServer(const std::string& name) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string folder = std::string(runtime ? runtime : "/tmp") + "/" + name;
    mkdir(folder.c_str(), 0700);
    socket_ = folder + "/native";
    if (const char* old = std::getenv("PULSE_SERVER")) {
        oldServer_ = old;
    }
    setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
    start();
}

PrivatePulseServer::~PrivatePulseServer() {
    stop();
    setenv("PULSE_SERVER", oldServer_.c_str(), 1);
}

void PrivatePulseServer::start() {
    unlink(socket_.c_str());
    pid_ = spawn(
        {"pulseaudio", "--daemonize=no", "--system=no", "--use-pid-file=no", "--exit-idle-time=-1",
         "-n", "--disable-shm=yes", "--log-target=stderr", "--log-level=error",
         "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket_,
         "--load=module-null-sink sink_name=vq_private rate=48000 channels=2"},
        -1);
    ready_ = false;
    // Up to 200 tries with 25 ms between them: about 5 seconds, plus the time pactl takes.
    for (int i = 0; i < 200 && pid_ > 0 && !ready_; ++i) {
        ready_ = std::system("pactl info >/dev/null 2>&1") == 0;
        if (!ready_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }
}

void PrivatePulseServer::stop() {
    end(pid_);
    ready_ = false;
}

}  // namespace vq::testing
