#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

extern char** environ;

namespace vq::test {

// A JACK server of a test's own (dummy driver), under its own server name, that
// the test can take away to see how outputs behave when their server goes.
// While it lives, JACK_DEFAULT_SERVER points new clients at it.
class PrivateJackServer {
  public:
    explicit PrivateJackServer(std::string name) : name_(std::move(name)) {
        const char* old = std::getenv("JACK_DEFAULT_SERVER");
        hadOld_ = old != nullptr;
        old_ = old ? old : "";
        const char* argv[] = {"jackd", "-n",    name_.c_str(), "--no-realtime", "-d",   "dummy",
                              "-r",    "44100", "-p",          "256",           nullptr};
        if (posix_spawnp(&pid_, "jackd", nullptr, nullptr, const_cast<char**>(argv), environ) !=
            0) {
            pid_ = -1;
            return;
        }
        const std::string wait = "jack_wait -s " + name_ + " -w -t 10 >/dev/null 2>&1";
        ready_ = std::system(wait.c_str()) == 0;
        setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
    }
    ~PrivateJackServer() {
        stop();
        if (hadOld_) {
            setenv("JACK_DEFAULT_SERVER", old_.c_str(), 1);
        } else {
            unsetenv("JACK_DEFAULT_SERVER");
        }
    }
    PrivateJackServer(const PrivateJackServer&) = delete;
    PrivateJackServer& operator=(const PrivateJackServer&) = delete;

    bool ready() const { return pid_ > 0 && ready_; }

    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }

  private:
    std::string name_;
    pid_t pid_ = -1;
    bool ready_ = false;
    bool hadOld_ = false;
    std::string old_;
};

}  // namespace vq::test
