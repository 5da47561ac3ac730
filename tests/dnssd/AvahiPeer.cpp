/*
 * Runs Avahi's command line tools as child processes and turns what they print into values tests
 * can compare. A PeerProcess starts a program with its output on a pipe, gathers the bytes in
 * pending_ and hands them out line by line until one matches or time runs out; its destructor ends
 * the child. The browse helpers supply the command and parse its lines, while runCommand is the
 * short way for programs whose exit status is enough.
 */
#include "AvahiPeer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vq::test {

namespace {

pid_t spawn(const std::vector<std::string>& argv, int outputFd) {
    std::vector<char*> args;
    for (const auto& arg : argv) {
        // posix_spawnp wants char* but does not write to the strings; the pointers refer into
        // argv, which outlives the call.
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A negative descriptor leaves the child with this process's own output. Otherwise stdout and
    // stderr share the pipe, and the copies made by dup2 stay open across exec although the pipe
    // itself is close-on-exec.
    if (outputFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, outputFd, STDERR_FILENO);
    }
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        throw std::runtime_error("cannot run " + argv[0]);
    }
    return pid;
}

// avahi-browse -p writes names with "\DDD" decimal escapes (a blank is \032).
std::string unescape(const std::string& text) {
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() &&
            std::isdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isdigit(static_cast<unsigned char>(text[i + 2])) &&
            std::isdigit(static_cast<unsigned char>(text[i + 3]))) {
            // The three digits are read as decimal, not octal: "\032" becomes character 32, a
            // blank. Skipping three more characters, plus the loop's own step, passes the whole
            // escape.
            plain.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 3))));
            i += 3;
        } else {
            plain.push_back(text[i]);
        }
    }
    return plain;
}

}  // namespace

PeerProcess::PeerProcess(const std::vector<std::string>& argv) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    try {
        pid_ = spawn(argv, fds[1]);
    } catch (...) {
        // The destructor does not run when a constructor throws, so both ends are closed here
        // before passing the error on.
        close(fds[0]);
        close(fds[1]);
        throw;
    }
    // As long as this process held the writing end, reading would never report the end of output
    // after the child quits.
    close(fds[1]);
    outputFd_ = fds[0];
}

PeerProcess::~PeerProcess() {
    terminate();
    if (outputFd_ >= 0) {
        close(outputFd_);
    }
}

void PeerProcess::terminate() {
    if (pid_ > 0) {
        // SIGTERM is followed by a wait without a time limit, which reaps the child. Resetting
        // pid_ makes a second call, such as the destructor's, do nothing.
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

// Appends whatever one read returns to pending_, which may end in the middle of a line. False
// means timeout, error or end of output alike.
bool PeerProcess::readMore(std::chrono::milliseconds timeout) {
    pollfd wait{outputFd_, POLLIN, 0};
    if (poll(&wait, 1, static_cast<int>(timeout.count())) <= 0) {
        return false;
    }
    char buffer[4096];
    const ssize_t got = read(outputFd_, buffer, sizeof buffer);
    if (got <= 0) {
        return false;
    }
    pending_.append(buffer, static_cast<std::size_t>(got));
    return true;
}

std::optional<std::string> PeerProcess::waitForLine(
    const std::function<bool(const std::string&)>& match, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        std::size_t end;
        // Lines already gathered are tried before waiting for more. Lines that don't match are
        // dropped for good, while those after a match stay in pending_ for the next call.
        while ((end = pending_.find('\n')) != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            if (match(line)) {
                return line;
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Out of time, or the program closed its output: nothing more will match.
        if (left.count() <= 0 || !readMore(left)) {
            return std::nullopt;
        }
    }
}

std::optional<BrowseLine> parseBrowseLine(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream stream(line);
    std::string field;
    // The TXT field may hold ';' inside quotes; it is the tenth field and last.
    while (fields.size() < 9 && std::getline(stream, field, ';')) {
        fields.push_back(field);
    }
    // Event, name and type are needed from the first six fields; other output, such as error text
    // on the shared pipe, is turned away here.
    if (fields.size() < 6 || (fields[0] != "+" && fields[0] != "-" && fields[0] != "=")) {
        return std::nullopt;
    }
    BrowseLine parsed{fields[0], unescape(fields[3]), fields[4], {}, {}, {}};
    // Only a resolved "=" line carries host and port. The loop above stopped after nine fields, so
    // the rest of the stream is the TXT text with its semicolons intact.
    if (fields[0] == "=" && fields.size() == 9) {
        parsed.host = fields[6];
        parsed.port = fields[8];
        std::getline(stream, parsed.txt);
    }
    return parsed;
}

std::vector<std::string> browseCommand(const std::string& type) {
    // Programs usually buffer output in blocks when writing to a pipe; stdbuf -oL makes each line
    // arrive as it is printed.
    return {"stdbuf", "-oL", "avahi-browse", "-p", "-r", "-k", type};
}

std::vector<std::string> resolvedPorts(const std::string& type, const std::string& name) {
    PeerProcess browse({"avahi-browse", "-p", "-r", "-t", "-k", type});
    std::vector<std::string> ports;
    // Never matches: reads until avahi-browse has said all it knows and quits.
    browse.waitForLine(
        [&](const std::string& line) {
            // A service seen on several interfaces or protocols has a resolved line for each, so
            // its port can appear more than once.
            const auto parsed = parseBrowseLine(line);
            if (parsed && parsed->event == "=" && parsed->name == name) {
                ports.push_back(parsed->port);
            }
            return false;
        },
        std::chrono::seconds(10));
    return ports;
}

int runCommand(const std::vector<std::string>& argv) {
    const pid_t pid = spawn(argv, -1);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal has no exit status and gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void AvahiTest::SetUp() {
    VQ_REQUIRE_SANDBOX();
    ASSERT_EQ(runCommand({"avahi-daemon", "-c"}), 0)
        << "avahi-daemon is not running in the sandbox";
}

}  // namespace vq::test
