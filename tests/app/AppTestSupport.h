#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/EncoderSource.h"
#include "core/TimecodeEncoder.h"

namespace vq {
class MainWindow;
}

namespace vq::test {

// Which transport controls of a window are enabled, and what each state wants.
struct TransportEnabled {
    bool start, pause, resume, stop;
    friend bool operator==(const TransportEnabled&, const TransportEnabled&) = default;
};
inline constexpr TransportEnabled kStoppedControls{true, false, false, false};
inline constexpr TransportEnabled kPlayingControls{false, true, false, true};
inline constexpr TransportEnabled kPausedControls{false, false, true, true};
TransportEnabled transportEnabled(const MainWindow& window);

// An encoder that keeps its time in a plain double, so that the controller's
// logic can be checked without audio, MIDI or network.
class FakeEncoder : public TimecodeEncoder {
  public:
    explicit FakeEncoder(EncoderKind kind) : kind_(kind) {}

    double currentTimeSeconds() const override { return seconds_; }
    void setCurrentTimeSeconds(double seconds) override { seconds_ = seconds; }
    std::optional<std::string> currentTimeString() const override;

    EncoderKind kind() const { return kind_; }
    using TimecodeEncoder::setStatusText;

  private:
    EncoderKind kind_;
    double seconds_ = 0.0;
};

// Made encoders, in order, with whether each is still alive.
struct FakeLog {
    std::vector<EncoderKind> kinds;
    std::vector<std::shared_ptr<bool>> alive;
    int liveCount() const;
};

EncoderSource fakeSource(std::shared_ptr<FakeLog> log, std::vector<AudioDeviceEntry> devices = {});

// Removes every stored preference (each test starts as a first launch).
void clearPreferences();

// Runs the event loop for about this long.
void pumpEvents(int milliseconds);
// Runs the event loop until `done` holds or the time is up; returns `done()`.
bool pumpUntil(const std::function<bool()>& done, int timeoutMs);

}  // namespace vq::test
