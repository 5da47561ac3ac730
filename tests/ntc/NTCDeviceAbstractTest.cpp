/*
 * Tests how a device derives its state and timecode from scheduled play, pause and stop times. The
 * test device sets those times directly, and a clock reference decides which of them are already
 * due. State and time are worked out from the schedule when asked for, so a test can place events
 * in the past and read the result at once.
 */
#include <gtest/gtest.h>

#include <thread>

#include "ntc/NTCDeviceAbstract.h"

namespace vq {
namespace {

// A device whose events the test schedules directly.
class ScheduledDevice : public NTCDeviceAbstract {
  public:
    ScheduledDevice() : NTCDeviceAbstract("ABC", "224.0.0.123") {}
    // Sets all three times within one transport change. Times are clock seconds, and -1 means that
    // the event is not scheduled.
    void schedule(double play, double pause, double stop) {
        changeTransport([&](NTCTransportState& state) {
            state.playAt = play;
            state.pauseAt = pause;
            state.stopAt = stop;
        });
    }
};

TEST(NTCDeviceAbstract, TheDueEventWithTheLatestTimeDecides) {
    ScheduledDevice device;
    device.setClockReference(100.0, 0.0);  // clock well above every event time
    const double never = -1;
    const double later = 1e9;  // not due yet
    enum State { None, Playing, Paused, Stopped };
    // On equal times play wins over pause and pause over stop: 5, 5, 5 is Playing, while never, 5,
    // 5 is Paused. An event that is not due is ignored even if its time is the latest, as in 5,
    // later, never.
    const struct {
        double play, pause, stop;
        State expected;
    } cases[] = {
        {never, never, never, None}, {later, later, later, None}, {5, never, never, Playing},
        {5, 6, never, Paused},       {5, 6, 7, Stopped},          {7, 6, 5, Playing},
        {5, 5, never, Playing},      {never, 5, 5, Paused},       {5, never, 5, Playing},
        {5, 5, 5, Playing},          {5, later, never, Playing},  {never, 3, later, Paused},
    };
    for (const auto& c : cases) {
        device.schedule(c.play, c.pause, c.stop);
        const State state = device.isPlaying()   ? Playing
                            : device.isPaused()  ? Paused
                            : device.isStopped() ? Stopped
                                                 : None;
        EXPECT_EQ(state, c.expected) << c.play << " " << c.pause << " " << c.stop;
        // The chain above takes the first match and would hide two states being true together, so
        // this counts them.
        EXPECT_LE(int(device.isPlaying()) + device.isPaused() + device.isStopped(), 1);
    }
}

TEST(NTCDeviceAbstract, TimeRunsWhilePlayingAndStandsOtherwise) {
    ScheduledDevice device;
    // Ties clock 0 to the present steady time, so the clock reads just above zero.
    device.setClockReference(0.0, static_cast<double>(NTCDeviceAbstract::monotonicNanos()) / 1e9);
    const double start = device.getClock();
    EXPECT_GE(start, 0.0);
    EXPECT_LT(start, 1.0);

    // Sets the timecode to 10 s at clock time start. Playing from start, it must show at least
    // 10.05 after the 50 ms sleep; the high upper limit leaves room for a slow machine.
    device.setTime(10.0, start);
    device.schedule(start, -1, -1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const double running = device.getTime();
    EXPECT_GE(running, 10.05);
    EXPECT_LT(running, 12.0);

    // Paused at a time in the past: the timecode stands at that time's value.
    device.schedule(start, start + 0.02, -1);
    // 10 + 0.02, taken from the pause time itself and not from when it was noticed: more than 50
    // ms have already passed, yet the match is nearly exact.
    EXPECT_NEAR(device.getTime(), 10.02, 1e-9);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NEAR(device.getTime(), 10.02, 1e-9);

    // Stopped: stands at the last value used.
    device.schedule(start, start + 0.02, start + 0.03);
    // The stop comes 0.03 s after the start, but the time had stood since the pause at 0.02 s, so
    // it is 10.02 and not 10.03.
    EXPECT_NEAR(device.getTime(), 10.02, 1e-9);
}

}  // namespace
}  // namespace vq
