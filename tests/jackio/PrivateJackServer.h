#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

extern char** environ;

namespace vq::test {

// Points new JACK clients at the named server while it lives, then puts back
// what was there before.
class ScopedJackServerName {
  public:
    explicit ScopedJackServerName(const std::string& name) {
        if (const char* old = std::getenv("JACK_DEFAULT_SERVER")) {
            old_ = old;  // copied: setenv may invalidate the pointer
        }
        setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
    }
    ~ScopedJackServerName() {
        if (old_) {
            setenv("JACK_DEFAULT_SERVER", old_->c_str(), 1);
        } else {
            unsetenv("JACK_DEFAULT_SERVER");
        }
    }
    ScopedJackServerName(const ScopedJackServerName&) = delete;
    ScopedJackServerName& operator=(const ScopedJackServerName&) = delete;

  private:
    std::optional<std::string> old_;
};

// A JACK server of a test's own (dummy driver), under its own server name, that
// the test can take away to see how outputs behave when their server goes.
// While it lives, JACK_DEFAULT_SERVER points new clients at it.
class PrivateJackServer {
  public:
    explicit PrivateJackServer(std::string name) : name_(std::move(name)) {
        const char* argv[] = {"jackd", "-n",    name_.c_str(), "--no-realtime", "-d",   "dummy",
                              "-r",    "44100", "-p",          "256",           nullptr};
        if (posix_spawnp(&pid_, "jackd", nullptr, nullptr, const_cast<char**>(argv), environ) !=
            0) {
            pid_ = -1;
            return;
        }
        const std::string wait = "jack_wait -s " + name_ + " -w -t 10 >/dev/null 2>&1";
        ready_ = std::system(wait.c_str()) == 0;
        serverName_.emplace(name_);
    }
    // The server stops before the name is put back.
    ~PrivateJackServer() { stop(); }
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
    std::optional<ScopedJackServerName> serverName_;
};

}  // namespace vq::test
