/*
 * Starts jackd as a child process, waits for it to answer, makes it the default server through the
 * environment, and stops it on destruction. It has to be built before the clients meant to reach
 * it, since they find the server through that variable.
 */
#include "RealtimeJack.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>

extern char** environ;

namespace vq::bench {

RealtimeJack::RealtimeJack(std::string name, std::uint32_t sampleRate, std::uint32_t period) {
    const std::string rate = std::to_string(sampleRate);
    const std::string frames = std::to_string(period);
    const char* argv[] = {"jackd", "-R",         "-n", name.c_str(),   "-d",   "dummy",
                          "-r",    rate.c_str(), "-p", frames.c_str(), nullptr};
    // Its messages go with the run's diagnostics, not among the figures.
    posix_spawn_file_actions_t toStderr;
    posix_spawn_file_actions_init(&toStderr);
    posix_spawn_file_actions_adddup2(&toStderr, 2, 1);
    const int spawned =
        posix_spawnp(&pid_, "jackd", &toStderr, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&toStderr);
    if (spawned != 0) {
        // Keeps ready() false and the destructor from signalling a process that never started.
        pid_ = -1;
        return;
    }
    const std::string wait = "jack_wait -s " + name + " -w -t 10 >/dev/null";
    // Blocks until the server is up, for ten seconds at most.
    ready_ = std::system(wait.c_str()) == 0;
    setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
}

RealtimeJack::~RealtimeJack() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        // Reaps the child, so the server is gone when the destructor returns.
        waitpid(pid_, &status, 0);
    }
}

}  // namespace vq::bench
