#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Observable.h"
#include "core/TimecodeEncoder.h"
#include "engine/Chase.h"
#include "engine/ChaseSource.h"
#include "engine/OutputConfig.h"
#include "engine/OutputKind.h"
#include "engine/Transport.h"

namespace vq::engine {

// What one output is doing, as a status light and a reason show it: waiting
// while the transport runs and the output cannot send yet (it keeps trying),
// error when it was refused or still has a problem once stopped.
struct OutputStatus {
    enum class State { Off, Sending, Waiting, Error };
    State state = State::Off;
    // Why it is not sending ("LTC output: no JACK server", "only one NTC
    // master runs on a host"); empty while sending or idle.
    std::string reason;
    friend bool operator==(const OutputStatus&, const OutputStatus&) = default;
};

// "off", "sending", "waiting", "error".
const char* outputStateName(OutputStatus::State state);

// One output as the engine lists it.
struct OutputEntry {
    int id = 0;  // stable while the output exists; never reused in a run
    OutputConfig config;
    std::string label;  // its kind's label ("LTC")
    OutputStatus status;
    std::string outputName;                    // the device or port in use, as the encoder names it
    std::shared_ptr<TimecodeEncoder> encoder;  // null while disabled or refused
};

// The transport and the ordered set of outputs it drives: every output takes
// its position, state and pauses from the one transport, shifted by its own
// offset and counted at its own rate when it has one. The window, the headless
// runner, the command line and remote control all drive this; it knows no
// widget.
//
// An output of a kind that follows the transport (OutputKind::followsTransport)
// takes its frame instants from it: its source is in TimeMode::Transport, so
// its frame n begins as the transport's position (shifted by the output's
// offset) reaches n / its rate, on the wall clock its timing already follows,
// and a pause holds the label while the frames go on. Other outputs (the NTC
// master, which schedules its slaves itself) run their own timing: the engine
// starts and places them together, and places one again at the transport's
// time when it begins sending late (a server that came up). Two outputs that
// cannot run together (two of a kind that holds a host-wide port) are not
// both made: the second says why in its status and the rest run.
//
// Observable keys: "outputs" (the set or an output's settings: encoders may be
// replaced, so whoever holds one lets it go at the will-change), "status" (an
// output's status), "transport" (state, position, rate, timeline, time
// source). Everything runs on the owner's thread.
class Engine : public Observable {
  public:
    Engine(OutputKindTable kinds, std::shared_ptr<TimeSource> source);
    ~Engine() override;

    const OutputKindTable& kinds() const { return kinds_; }
    const Transport& transport() const { return transport_; }

    // Transport: each returns whether it changed anything (see Transport).
    bool start();
    bool pause();
    bool resume();
    bool stop();
    bool locate(double seconds);
    void setRate(const FrameRate& rate);
    bool setTimeline(const Timeline& timeline);
    void setTimeMode(TimeMode mode);
    void setTimeOffset(const TimecodeOffset& offset);

    // The source the transport follows, or none: the transport runs as it is
    // driven. Following a source puts the time source in free running (the
    // source's labels are the time).
    void setSource(std::unique_ptr<ChaseSource> source, ChaseSettings settings = {});
    bool chasing() const { return source_ != nullptr; }
    // Null while not chasing.
    const Chase* chase() const { return chase_.get(); }
    const ChaseSource* source() const { return source_.get(); }
    // "LTC in: locked 25", "LTC in: freewheel 0.6 s", "LTC in: no JACK
    // server"; empty while not chasing.
    std::string sourceStatus() const;

    // The set. Outputs are made at once (and started when the transport plays).
    int addOutput(OutputConfig config);
    bool removeOutput(int id);
    // Replaces the whole set, keeping the transport (a reload, a new command line).
    void replaceOutputs(std::vector<OutputConfig> configs);
    bool setEnabled(int id, bool enabled);
    bool setOffset(int id, const OutputOffset& offset);
    // Its own rate, or none to follow the transport's.
    bool setOutputRate(int id, std::optional<std::int32_t> rateTag);

    std::vector<OutputEntry> outputs() const;
    std::optional<OutputEntry> output(int id) const;
    std::vector<OutputConfig> configs() const;

    // Called on the owner's thread about thirty times a second: encoders'
    // own upkeep, the timeline's end, outputs that began sending late, and
    // status changes announced.
    void tick();

    // The label the transport stands at now, as display text.
    std::string timeText() const;

  private:
    struct Slot;

    int addSlot(OutputConfig config);
    Slot* find(int id);
    const Slot* find(int id) const;
    void make(Slot& slot);
    void unmake(Slot& slot);
    void makeRefused();
    void bringToTransport(Slot& slot);
    void place(Slot& slot);
    void sync(Slot& slot);
    bool anchored(const Slot& slot) const;
    // Sets a source that follows the transport right again after the wall
    // clock moved against the steady one (a step, a slew).
    void keepAnchored(Slot& slot);
    double outputSeconds(const Slot& slot) const;
    OutputStatus statusOf(const Slot& slot) const;
    void refreshStatuses(bool announce);
    template <typename F>
    void forEachRunning(F&& f);
    // Tells every made output, announced as one change of the transport.
    template <typename F>
    void fanOut(F&& each);
    void stopOutputs();
    void placeOutputs();
    void followSource();
    void applyChase(const ChaseStep& step);
    // Every output set right on the transport after the chase moved it,
    // unannounced (it happens at the source's frame rate).
    void keepPlaced();
    void announce(const char* key, Change phase);

    OutputKindTable kinds_;
    Transport transport_;
    std::vector<std::unique_ptr<Slot>> slots_;
    std::unique_ptr<ChaseSource> source_;
    std::unique_ptr<Chase> chase_;
    std::vector<SourceFrame> heard_;  // reused by each tick
    std::string sourceStatus_;        // as last announced
    int nextId_ = 1;
};

}  // namespace vq::engine
