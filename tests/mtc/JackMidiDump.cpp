/*
 * Runs jack_midi_dump as a child process whose stdout goes to a temporary file, and reads MIDI
 * messages back from that file. The constructor spawns the child and retries a shell command until
 * its input port can be used. Each query parses the whole file again, so results grow while the
 * child runs: timedMessages() reads the lines, messages() drops their times, and framesDecoded()
 * passes the quarter frames through MtcDecoder. The destructor ends the child and removes the
 * file.
 */
#include "JackMidiDump.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "MtcDecoder.h"

extern char** environ;

namespace vq::mtc::testkit {
namespace {

// The casts matter: isxdigit is undefined for a negative char.
bool isHexByte(const std::string& token) {
    return token.size() == 2 && std::isxdigit(static_cast<unsigned char>(token[0])) &&
           std::isxdigit(static_cast<unsigned char>(token[1]));
}

}  // namespace

JackMidiDump::JackMidiDump(const std::string& clientName, const std::string& sourcePort,
                           bool absoluteTimes) {
    char path[] = "/tmp/vq-midi-dump-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        return;
    }
    outputPath_ = path;
    // Line-buffered, so that what it printed is there to read while it runs.
    std::vector<const char*> argv = {"stdbuf", "-oL", "jack_midi_dump"};
    if (absoluteTimes) {
        argv.push_back("-a");
    }
    argv.push_back(clientName.c_str());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, STDOUT_FILENO);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv.data()), environ) !=
        0) {
        // A failed spawn leaves the pid unspecified; -1 keeps the destructor from signalling or
        // awaiting it.
        pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // The child holds its own duplicate as stdout; reading goes by path.
    close(fd);
    if (pid_ <= 0) {
        return;
    }
    const std::string connect =
        sourcePort.empty()
            ? "jack_lsp '" + clientName + ":input' >/dev/null 2>&1"
            : "jack_connect '" + sourcePort + "' '" + clientName + ":input' >/dev/null 2>&1";
    // The monitor registers its port some time after the spawn, so early attempts may fail. After
    // ten seconds connected_ stays false and ok() reports it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!connected_ && std::chrono::steady_clock::now() < end) {
        connected_ = std::system(connect.c_str()) == 0;
        if (!connected_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
}

JackMidiDump::~JackMidiDump() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        // Reaps the child, so no zombie stays behind and nothing writes to the file once it is
        // unlinked.
        waitpid(pid_, &status, 0);
    }
    if (!outputPath_.empty()) {
        unlink(outputPath_.c_str());
    }
}

std::vector<std::vector<std::uint8_t>> JackMidiDump::messages() const {
    std::vector<std::vector<std::uint8_t>> messages;
    for (TimedMessage& message : timedMessages()) {
        messages.push_back(std::move(message.bytes));
    }
    return messages;
}

std::vector<JackMidiDump::TimedMessage> JackMidiDump::timedMessages() const {
    // Lines read "  <frame>: f1 23", a text description following the bytes.
    std::vector<TimedMessage> messages;
    std::ifstream in(outputPath_);
    std::string line;
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        TimedMessage message;
        std::istringstream(line.substr(0, colon)) >> message.frame;
        std::istringstream fields(line.substr(colon + 1));
        std::string token;
        // Stops at the first token that is not two hex digits: "12: f1 23 quarter" gives frame 12
        // and bytes F1 23. Lines without bytes are dropped.
        while (fields >> token && isHexByte(token)) {
            message.bytes.push_back(static_cast<std::uint8_t>(std::stoi(token, nullptr, 16)));
        }
        if (!message.bytes.empty()) {
            messages.push_back(std::move(message));
        }
    }
    return messages;
}

std::vector<long> JackMidiDump::framesDecoded() const {
    MtcDecoder decoder;
    std::vector<long> frames;
    // Counts quarter frames only, so other messages in between leave no gap.
    std::size_t index = 0;
    for (const auto& message : messages()) {
        if (message.size() == 2 && message[0] == 0xF1) {
            if (const auto cycle = decoder.feed(message[1], index++)) {
                frames.push_back(frameNumber(*cycle));
            }
        }
    }
    return frames;
}

}  // namespace vq::mtc::testkit
