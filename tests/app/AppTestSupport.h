#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/OutputKinds.h"
#include "core/TimecodeEncoder.h"
#include "ltc/LtcOutputControl.h"

namespace vq {
class MainWindow;
}

namespace vq::test {

// The stored values of the fake kinds, the same as the program's.
inline constexpr int kLtc = 0;
inline constexpr int kMtc = 1;
inline constexpr int kNtc = 2;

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
    explicit FakeEncoder(int kind) : kind_(kind) {}

    double currentTimeSeconds() const override { return seconds_; }
    void setCurrentTimeSeconds(double seconds) override { seconds_ = seconds; }
    std::optional<std::string> currentTimeString() const override;

    int kind() const { return kind_; }
    using TimecodeEncoder::setStatusText;

  private:
    int kind_;
    double seconds_ = 0.0;
};

// What the LTC pane talks to, keeping each choice in a plain field.
class LtcControlStandIn : public LtcOutputControl {
  public:
    virtual ~LtcControlStandIn() = default;
    float volume() const override { return volume_; }
    void setVolume(float volume) override { volume_ = volume; }
    std::uint32_t audioDeviceID() const override { return device_; }
    void setAudioDeviceID(std::uint32_t identifier) override { device_ = identifier; }
    UserBits userBits() const override { return bits_; }
    void setUserBits(const UserBits& bits) override { bits_ = bits; }
    std::string audioDeviceName() const override { return name_; }

    float volume_ = 0.8f;
    UserBits bits_;
    std::uint32_t device_ = 0;
    std::string name_;
};

// Made encoders, in order, with whether each is still alive, and whether a
// pane was ever deleted after its encoder.
struct FakeLog {
    std::vector<int> kinds;
    std::vector<std::shared_ptr<bool>> alive;
    bool paneOutlivedEncoder = false;
    int liveCount() const;
};

// A fake kind: its encoder is a FakeEncoder logged in `log`, its pane a plain
// one named "pane-NAME" that notes in the log if it outlives its encoder.
OutputKind fakeKind(std::shared_ptr<FakeLog> log, int value, std::string name, std::string label);

// Fake LTC, MTC and NTC under the program's values, names and labels; unknown
// values select NTC.
OutputKinds fakeKinds(std::shared_ptr<FakeLog> log);

// Removes every stored preference (each test starts as a first launch).
void clearPreferences();

// Runs the event loop for about this long.
void pumpEvents(int milliseconds);
// Runs the event loop until `done` holds or the time is up; returns `done()`.
bool pumpUntil(const std::function<bool()>& done, int timeoutMs);

}  // namespace vq::test
