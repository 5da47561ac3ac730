/*
 * Turns the engine's present state into one anchor from which a page can run the clock by itself,
 * then writes that anchor as JSON. snapshotOf reads the wall and steady clocks together, and
 * framesAt picks the one its mode needs: wall time for a time-of-day source, steady time for the
 * transport's own position. snapshotJson works from the filled struct alone, so it needs no engine
 * and reads no clock.
 */
#include "web/WebSnapshot.h"

#include <nlohmann/json.hpp>

#include "core/TimeSource.h"
#include "core/TimecodeText.h"
#include "engine/Engine.h"

namespace vq::web {
namespace {

// The label count at `realtimeNs`, with its fraction of a frame.
double framesAt(const engine::Transport& transport, std::int64_t realtimeNs,
                std::int64_t steadyNs) {
    const TimeSource& source = transport.source();
    const FrameRate& rate = transport.rate();
    if (source.isTimeOfDay()) {
        // dayFrameAt gives both the frame and the instant it began, so the fraction is the time
        // since then: at 25 fps, 10 ms in gives 0.25. The offset is applied to the whole frame
        // only, and the fraction is added after the wrap.
        const TimeSource::DayFrame frame = source.dayFrameAt(realtimeNs, rate);
        const double into = static_cast<double>(realtimeNs - frame.beginNs) * 1e-9 * rate.rate;
        return static_cast<double>(source.offsetWithinDay(frame.frame, rate)) + into;
    }
    const double seconds = transport.positionAt(steadyNs);
    // At 25 fps, 3.99999999 s is 99.99999975 frames: this gives frame 100, and the fraction of
    // -0.00000025 becomes 0.
    const std::int64_t frame = frameAt(seconds, rate);
    // frameAt counts a frame a millionth early; the fraction must not go negative.
    const double into = std::max(0.0, seconds * rate.rate - static_cast<double>(frame));
    return static_cast<double>(source.offsetWithinDay(frame, rate)) + into;
}

std::string lockOf(const TimeSource& source) {
    return source.isTimeOfDay() ? "system clock" : "internal";
}

}  // namespace

WebSnapshot snapshotOf(const engine::Engine& engine) {
    const engine::Transport& transport = engine.transport();
    const TimeSource& source = transport.source();
    const FrameRate& rate = transport.rate();
    WebSnapshot s;
    s.realtimeNs = source.clock().realtimeNs();
    // Read right after the wall clock, so that the label count and realtimeNs describe the same
    // moment whichever clock framesAt uses.
    const std::int64_t steadyNs = source.clock().steadyNs();
    s.transport = playbackStateName(transport.state());
    s.frames = framesAt(transport, s.realtimeNs, steadyNs);
    // A time-of-day count moves on whatever the transport's state, so the page must animate it
    // even when the transport is not playing.
    s.running = source.isTimeOfDay() || transport.state() == PlaybackState::Playing;
    s.rate = rate.rate;
    s.nominal = rate.nominal;
    s.dropFrame = rate.dropFrame;
    s.rateName = std::string(rate.name);
    s.labelsPerDay = TimeSource::labelsPerDay(rate);
    // While chasing, the engine's status replaces the source's own mode and lock text; the label
    // count above is worked out the same way in both cases.
    if (engine.chasing()) {
        s.source = "chase";
        s.lock = engine.sourceStatus();
    } else {
        s.source = std::string(timeModeName(source.mode()));
        s.lock = lockOf(source);
    }
    s.offset = source.offset().text(rate);
    for (const engine::OutputEntry& output : engine.outputs()) {
        s.outputs.push_back({output.id, output.label, engine::outputStateName(output.status.state),
                             output.status.reason, output.outputName});
    }
    return s;
}

std::string snapshotJson(const WebSnapshot& s) {
    // Made an array from the start: a default json value is null, and no outputs must give [].
    nlohmann::json outputs = nlohmann::json::array();
    for (const WebOutput& o : s.outputs) {
        outputs.push_back({{"id", o.id},
                           {"label", o.label},
                           {"state", o.state},
                           {"reason", o.reason},
                           {"device", o.device}});
    }
    const nlohmann::json message = {
        {"type", "state"},
        {"clockState", s.clockState},
        {"transport", s.transport},
        {"frames", s.frames},
        {"running", s.running},
        // Milliseconds, as the page's clocks count them.
        {"at", static_cast<double>(s.realtimeNs) / 1e6},
        {"rate", s.rate},
        {"nominal", s.nominal},
        {"dropFrame", s.dropFrame},
        {"rateName", s.rateName},
        {"labelsPerDay", s.labelsPerDay},
        {"source", s.source},
        {"lock", s.lock},
        {"offset", s.offset},
        {"problems", s.problems},
        {"outputs", outputs},
    };
    // Reasons come from devices' names: bad UTF-8 is replaced, never thrown.
    return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace vq::web
