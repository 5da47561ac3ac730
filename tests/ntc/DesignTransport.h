#pragma once

namespace vq::test {

// The transport rules of the protocol's description, as the design-built peers
// keep them: three event times and an anchor; the due event with the latest
// time decides, play winning over pause and pause over stop on equal times.
struct DesignTransport {
    enum class State { None, Playing, Paused, Stopped };

    double anchorClock = 0;
    double anchorTimecode = 0;
    double lastClock = 0;
    double playAt = -1;
    double pauseAt = -1;
    double stopAt = -1;

    static bool due(double at, double clock) { return at >= 0 && at <= clock; }

    State stateAt(double c) const {
        if (due(playAt, c) && !(due(pauseAt, c) && pauseAt > playAt) &&
            !(due(stopAt, c) && stopAt > playAt)) {
            return State::Playing;
        }
        if (due(pauseAt, c) && !(due(playAt, c) && playAt >= pauseAt) &&
            !(due(stopAt, c) && stopAt > pauseAt)) {
            return State::Paused;
        }
        if (due(stopAt, c) && !(due(playAt, c) && playAt >= stopAt) &&
            !(due(pauseAt, c) && pauseAt >= stopAt)) {
            return State::Stopped;
        }
        return State::None;
    }

    // The timecode at clock `c`: runs while playing, stands at the pause while
    // paused, at the last value used otherwise.
    double timeAt(double c) {
        const State state = stateAt(c);
        if (state == State::Playing) {
            lastClock = c;
        } else if (state == State::Paused) {
            lastClock = pauseAt;
        }
        return lastClock - anchorClock + anchorTimecode;
    }

    void anchor(double timecode, double clock, double now) {
        anchorClock = clock;
        anchorTimecode = timecode;
        lastClock = now;
    }
};

}  // namespace vq::test
