#include "engine/Engine.h"

#include <cmath>

#include "core/TimecodeText.h"

namespace vq::engine {
namespace {

// How often an output that should run but stopped on its own is asked again.
constexpr std::int64_t kRetryNs = 2'000'000'000;
// How far the wall clock may move against the steady one before an output
// that follows the transport on it is set right (a step; a slew after a while).
constexpr std::int64_t kReanchorNs = 1'000'000;
// How far an output that keeps its own time may stand off a chased transport
// before it is placed again.
constexpr double kReplaceSeconds = 0.002;
// The furthest from now a source's frame may say it began.
constexpr std::int64_t kFurthestHeardNs = 10'000'000'000;

}  // namespace

const char* outputStateName(OutputStatus::State state) {
    switch (state) {
        case OutputStatus::State::Sending:
            return "sending";
        case OutputStatus::State::Waiting:
            return "waiting";
        case OutputStatus::State::Error:
            return "error";
        case OutputStatus::State::Off:
            break;
    }
    return "off";
}

struct Engine::Slot {
    int id = 0;
    OutputConfig config;
    const OutputKind* kind = nullptr;
    // Its own source: the engine's mode and label offset, with the output's
    // own offset as a shift of its frames where they follow the wall clock.
    std::shared_ptr<TimeSource> source;
    std::shared_ptr<TimecodeEncoder> encoder;
    std::string refusal;  // why it was not made although enabled
    OutputStatus status;
    std::int64_t lastTryNs = 0;
};

Engine::Engine(OutputKindTable kinds, std::shared_ptr<TimeSource> source)
    : kinds_(std::move(kinds)), transport_(std::move(source)) {}

Engine::~Engine() {
    // Last made, first gone, so that a port or name frees in the order taken.
    for (auto it = slots_.rbegin(); it != slots_.rend(); ++it) {
        unmake(**it);
    }
}

void Engine::announce(const char* key, Change phase) {
    phase == Change::Will ? willChange(key) : didChange(key);
}

Engine::Slot* Engine::find(int id) {
    for (auto& slot : slots_) {
        if (slot->id == id) {
            return slot.get();
        }
    }
    return nullptr;
}

const Engine::Slot* Engine::find(int id) const {
    return const_cast<Engine*>(this)->find(id);
}

template <typename F>
void Engine::forEachRunning(F&& f) {
    for (auto& slot : slots_) {
        if (slot->encoder) {
            f(*slot);
        }
    }
}

double Engine::outputSeconds(const Slot& slot) const {
    const FrameRate& rate = slot.config.rate(transport_.rate());
    double seconds = transport_.position() + slot.config.offset.seconds(rate);
    if (seconds < 0.0) {
        // Before the day's first label: the labels of the day before, as an
        // offset across midnight shows them everywhere else.
        seconds += static_cast<double>(TimeSource::labelsPerDay(rate)) / rate.rate;
    }
    return seconds;
}

bool Engine::anchored(const Slot& slot) const {
    return slot.source && slot.source->mode() == TimeMode::Transport;
}

// An output that follows the transport through its source learns where the
// transport stands (and whether it holds); any other is placed there.
void Engine::place(Slot& slot) {
    if (anchored(slot)) {
        const TimeSource& shared = transport_.source();
        const std::int64_t steadyNs = shared.clock().steadyNs();
        const std::int64_t realtimeNs = shared.clock().realtimeNs();
        // Played backwards (a chased source in reverse), the frames cannot run
        // forwards on the wall clock: each holds the label the transport stands at.
        const bool held = transport_.state() != PlaybackState::Playing || transport_.speed() < 0.0;
        slot.source->followTransport(std::llround(transport_.positionAt(steadyNs) * 1e9),
                                     realtimeNs, held);
        return;
    }
    slot.encoder->setCurrentTimeSeconds(outputSeconds(slot));
}

// The output's source follows the engine's mode and label offset. Free
// running, a kind that can follow the transport on the wall clock (its
// frames turn over with the transport's, its offset moves them); in time of
// day the offset moves the frames on the wall clock too. A kind that cannot
// (the NTC master) is placed at the transport's time plus its offset.
void Engine::sync(Slot& slot) {
    const TimeSource& shared = transport_.source();
    TimeSource& own = *slot.source;
    const bool follows = shared.mode() == TimeMode::FreeRunning && slot.kind->followsTransport;
    own.setOffset(shared.offset());
    own.setShiftNs(
        follows || shared.followsWallClock()
            ? std::llround(slot.config.offset.seconds(slot.config.rate(transport_.rate())) * 1e9)
            : 0);
    const TimeMode mode = follows ? TimeMode::Transport : shared.mode();
    if (own.mode() != mode) {
        own.setMode(mode);
    }
}

void Engine::make(Slot& slot) {
    slot.refusal.clear();
    if (!slot.config.enabled || slot.kind == nullptr) {
        return;
    }
    if (slot.kind->onePerHost) {
        for (const auto& other : slots_) {
            if (other.get() != &slot && other->kind == slot.kind && other->encoder) {
                slot.refusal = "only one " + slot.kind->label + " output runs on a host (output " +
                               std::to_string(other->id) + " is one)";
                return;
            }
        }
    }
    const FrameRate& rate = slot.config.rate(transport_.rate());
    slot.source = std::make_shared<TimeSource>(transport_.source().sharedClock());
    sync(slot);
    slot.encoder = slot.kind->create(slot.config);
    if (!slot.encoder) {
        slot.refusal = slot.kind->label + " output could not be made";
        return;
    }
    slot.encoder->setTimeSource(slot.source);
    slot.encoder->setFrameRate(rate);
    bringToTransport(slot);
}

// An output refused for a place another held may take it once that one goes.
void Engine::makeRefused() {
    for (auto& slot : slots_) {
        if (!slot->encoder && slot->config.enabled) {
            make(*slot);
        }
    }
}

void Engine::unmake(Slot& slot) {
    if (slot.encoder) {
        slot.encoder->stop();
        slot.encoder.reset();
    }
}

void Engine::bringToTransport(Slot& slot) {
    TimecodeEncoder& encoder = *slot.encoder;
    place(slot);
    switch (transport_.state()) {
        case PlaybackState::Playing:
            encoder.start();
            if (!anchored(slot)) {
                // Its start took a while (NTC's master opens a socket first,
                // ~0.7 ms), through which the transport ran on from where it
                // was placed: placed again, it runs from where it is.
                place(slot);
            }
            break;
        case PlaybackState::Paused:
            encoder.start();
            // One that follows holds through its source; the mark is what it
            // reports (its frames go on either way).
            encoder.pause();
            if (!anchored(slot)) {
                place(slot);
            }
            break;
        case PlaybackState::Stopped:
            if (encoder.isPlaying()) {
                encoder.stop();
            }
            break;
    }
    slot.lastTryNs = transport_.source().clock().steadyNs();
}

template <typename F>
void Engine::fanOut(F&& each) {
    announce("transport", Change::Will);
    forEachRunning(std::forward<F>(each));
    announce("transport", Change::Did);
}

void Engine::stopOutputs() {
    fanOut([this](Slot& slot) {
        slot.encoder->stop();
        place(slot);  // stopped where the transport stopped
    });
}

void Engine::placeOutputs() {
    fanOut([this](Slot& slot) { place(slot); });
}

bool Engine::start() {
    if (!transport_.start()) {
        return false;
    }
    fanOut([this](Slot& slot) { bringToTransport(slot); });
    refreshStatuses(true);
    return true;
}

bool Engine::pause() {
    if (!transport_.pause()) {
        return false;
    }
    fanOut([this](Slot& slot) {
        // Every output holds the transport's frame: one that follows the
        // transport through its source keeps sending it on its own instants,
        // and is marked paused for what it reports.
        slot.encoder->pause();
        place(slot);
    });
    return true;
}

bool Engine::resume() {
    if (!transport_.resume()) {
        return false;
    }
    fanOut([this](Slot& slot) {
        place(slot);
        slot.encoder->unpause();
    });
    return true;
}

bool Engine::stop() {
    if (!transport_.stop()) {
        return false;
    }
    stopOutputs();
    refreshStatuses(true);
    return true;
}

bool Engine::locate(double seconds) {
    if (!transport_.locate(seconds)) {
        return false;
    }
    placeOutputs();
    return true;
}

void Engine::setRate(const FrameRate& rate) {
    announce("transport", Change::Will);
    transport_.setRate(rate);
    if (chase_) {
        chase_->preferRate(rate);
    }
    forEachRunning([this](Slot& slot) {
        if (!slot.config.rateTag) {
            sync(slot);
            slot.encoder->setFrameRate(slot.config.rate(transport_.rate()));
            place(slot);
        }
    });
    announce("transport", Change::Did);
}

bool Engine::setTimeline(const Timeline& timeline) {
    announce("transport", Change::Will);
    const bool taken = transport_.setTimeline(timeline);
    announce("transport", Change::Did);
    return taken;
}

void Engine::setTimeMode(TimeMode mode) {
    if (mode == transport_.source().mode()) {
        return;
    }
    announce("transport", Change::Will);
    if (transport_.state() == PlaybackState::Paused && mode != TimeMode::FreeRunning) {
        transport_.resume();  // the time of day cannot be held
    }
    transport_.source().setMode(mode);
    forEachRunning([this](Slot& slot) {
        // A running output starts again on the new time; its threads read
        // the mode without a lock, so it changes while they are stopped.
        if (slot.encoder->isPlaying()) {
            slot.encoder->stop();
        }
        sync(slot);
        bringToTransport(slot);
    });
    announce("transport", Change::Did);
}

void Engine::setTimeOffset(const TimecodeOffset& offset) {
    announce("transport", Change::Will);
    transport_.source().setOffset(offset);
    forEachRunning([this](Slot& slot) { sync(slot); });
    announce("transport", Change::Did);
}

int Engine::addOutput(OutputConfig config) {
    announce("outputs", Change::Will);
    const int id = addSlot(std::move(config));
    announce("outputs", Change::Did);
    return id;
}

int Engine::addSlot(OutputConfig config) {
    auto slot = std::make_unique<Slot>();
    slot->id = nextId_++;
    slot->kind = kinds_.named(config.kind);
    slot->config = std::move(config);
    Slot& added = *slot;
    slots_.push_back(std::move(slot));
    make(added);
    added.status = statusOf(added);
    return added.id;
}

bool Engine::removeOutput(int id) {
    Slot* slot = find(id);
    if (slot == nullptr) {
        return false;
    }
    announce("outputs", Change::Will);
    unmake(*slot);
    std::erase_if(slots_, [id](const auto& s) { return s->id == id; });
    makeRefused();
    refreshStatuses(false);
    announce("outputs", Change::Did);
    return true;
}

void Engine::replaceOutputs(std::vector<OutputConfig> configs) {
    announce("outputs", Change::Will);
    // Every old encoder goes before a new one is made, so that two never hold
    // the same port, JACK name or service.
    for (auto it = slots_.rbegin(); it != slots_.rend(); ++it) {
        unmake(**it);
    }
    slots_.clear();
    for (OutputConfig& config : configs) {
        addSlot(std::move(config));
    }
    announce("outputs", Change::Did);
}

bool Engine::setEnabled(int id, bool enabled) {
    Slot* slot = find(id);
    if (slot == nullptr) {
        return false;
    }
    if (slot->config.enabled == enabled) {
        return true;
    }
    announce("outputs", Change::Will);
    slot->config.enabled = enabled;
    if (enabled) {
        make(*slot);
    } else {
        unmake(*slot);
        slot->refusal.clear();
        makeRefused();
    }
    refreshStatuses(false);
    announce("outputs", Change::Did);
    return true;
}

bool Engine::setOffset(int id, const OutputOffset& offset) {
    Slot* slot = find(id);
    if (slot == nullptr) {
        return false;
    }
    announce("outputs", Change::Will);
    slot->config.offset = offset;
    if (slot->encoder) {
        sync(*slot);
        place(*slot);
    }
    announce("outputs", Change::Did);
    return true;
}

bool Engine::setOutputRate(int id, std::optional<std::int32_t> rateTag) {
    Slot* slot = find(id);
    if (slot == nullptr) {
        return false;
    }
    announce("outputs", Change::Will);
    slot->config.rateTag = rateTag;
    if (slot->encoder) {
        sync(*slot);
        slot->encoder->setFrameRate(slot->config.rate(transport_.rate()));
        place(*slot);
    }
    announce("outputs", Change::Did);
    return true;
}

OutputStatus Engine::statusOf(const Slot& slot) const {
    using State = OutputStatus::State;
    if (!slot.config.enabled) {
        return {State::Off, {}};
    }
    if (!slot.refusal.empty() || !slot.encoder) {
        return {State::Error, slot.refusal};
    }
    const std::string reason = slot.encoder->statusText();
    if (!reason.empty()) {
        // Stopped, it waits for nothing: what it says is a failure to act on.
        return {transport_.state() == PlaybackState::Stopped ? State::Error : State::Waiting,
                reason};
    }
    return {transport_.state() == PlaybackState::Stopped ? State::Off : State::Sending, {}};
}

void Engine::refreshStatuses(bool announceChange) {
    bool changed = false;
    for (auto& slot : slots_) {
        OutputStatus now = statusOf(*slot);
        if (now != slot->status) {
            // An output that begins sending late joins at the transport's time.
            if (slot->status.state == OutputStatus::State::Waiting &&
                now.state == OutputStatus::State::Sending) {
                place(*slot);
            }
            slot->status = std::move(now);
            changed = true;
        }
    }
    if (changed && announceChange) {
        announce("status", Change::Will);
        announce("status", Change::Did);
    }
}

void Engine::keepAnchored(Slot& slot) {
    if (!anchored(slot) || transport_.state() != PlaybackState::Playing) {
        return;
    }
    const TimeSource& shared = transport_.source();
    const std::int64_t steadyNs = shared.clock().steadyNs();
    const std::int64_t followedNs = slot.source->transportPositionNs(shared.clock().realtimeNs());
    const std::int64_t transportNs = std::llround(transport_.positionAt(steadyNs) * 1e9);
    // Beyond what reading two clocks one after the other can explain; at a
    // chased speed other than 1 the source's wall-clock line drifts off the
    // transport and is drawn again each tick.
    if (std::llabs(followedNs - transportNs) > kReanchorNs || transport_.speed() != 1.0) {
        place(slot);
    }
}

void Engine::tick() {
    followSource();
    transport_.source().refreshZone();
    const std::int64_t now = transport_.source().clock().steadyNs();
    forEachRunning([this, now](Slot& slot) {
        slot.source->refreshZone();
        keepAnchored(slot);
        slot.encoder->tick();
        // An output that gave up on its own (a device that went away) is asked
        // again now and then while the transport runs.
        if (transport_.state() != PlaybackState::Stopped && !slot.encoder->isPlaying() &&
            now - slot.lastTryNs >= kRetryNs) {
            bringToTransport(slot);
        }
    });
    // A followed source is the time: the timeline's end does not stop or
    // loop it (the next frame would start it again where the source is).
    switch (chasing() ? Transport::EndStep::None : transport_.applyTimelineEnd()) {
        case Transport::EndStep::Stopped:
            stopOutputs();
            break;
        case Transport::EndStep::Looped:
            placeOutputs();
            break;
        case Transport::EndStep::None:
            break;
    }
    refreshStatuses(true);
}

std::vector<OutputEntry> Engine::outputs() const {
    std::vector<OutputEntry> list;
    list.reserve(slots_.size());
    for (const auto& slot : slots_) {
        list.push_back({slot->id, slot->config, slot->kind ? slot->kind->label : slot->config.kind,
                        slot->status, slot->encoder ? slot->encoder->outputName() : std::string(),
                        slot->encoder});
    }
    return list;
}

std::optional<OutputEntry> Engine::output(int id) const {
    for (OutputEntry& entry : outputs()) {
        if (entry.id == id) {
            return std::move(entry);
        }
    }
    return std::nullopt;
}

std::vector<OutputConfig> Engine::configs() const {
    std::vector<OutputConfig> list;
    for (const auto& slot : slots_) {
        list.push_back(slot->config);
    }
    return list;
}

void Engine::setSource(std::unique_ptr<ChaseSource> source, ChaseSettings settings) {
    announce("source", Change::Will);
    source_.reset();  // the old one stops listening before a new one opens its input
    chase_.reset();
    if (source) {
        setTimeMode(TimeMode::FreeRunning);
        source_ = std::move(source);
        chase_ = std::make_unique<Chase>(std::move(settings));
        chase_->preferRate(transport_.rate());
    }
    sourceStatus_ = sourceStatus();
    announce("source", Change::Did);
}

std::string Engine::sourceStatus() const {
    if (!source_) {
        return {};
    }
    std::string problem = source_->problem();
    const std::string status =
        problem.empty() ? chase_->statusText(transport_.source().clock().steadyNs()) : problem;
    return source_->label() + ": " + status;
}

void Engine::followSource() {
    if (!source_) {
        return;
    }
    heard_.clear();
    source_->takeFrames(heard_);
    const std::int64_t nowNs = transport_.source().clock().steadyNs();
    for (const SourceFrame& frame : heard_) {
        // A frame said to begin far from now was not heard now: left out.
        if (frame.beginNs > nowNs - kFurthestHeardNs && frame.beginNs < nowNs + kFurthestHeardNs) {
            applyChase(chase_->frame(frame));
        }
    }
    applyChase(chase_->poll(transport_.source().clock().steadyNs()));
    std::string status = sourceStatus();
    if (status != sourceStatus_) {
        announce("source", Change::Will);
        sourceStatus_ = std::move(status);
        announce("source", Change::Did);
    }
}

void Engine::applyChase(const ChaseStep& step) {
    switch (step.kind) {
        case ChaseStep::Kind::None:
            return;
        case ChaseStep::Kind::Stop:
            stop();
            return;
        case ChaseStep::Kind::RunFree:
            transport_.follow(transport_.position(), transport_.source().clock().steadyNs(), 1.0);
            keepPlaced();
            return;
        case ChaseStep::Kind::Follow:
            break;
    }
    const PlaybackState was = transport_.state();
    if (!transport_.follow(step.seconds, step.steadyNs, step.speed)) {
        return;
    }
    if (was == PlaybackState::Playing) {
        keepPlaced();
        return;
    }
    fanOut([this, was](Slot& slot) {
        if (was == PlaybackState::Paused) {
            place(slot);
            slot.encoder->unpause();
        } else {
            bringToTransport(slot);
        }
    });
    refreshStatuses(true);
}

void Engine::keepPlaced() {
    forEachRunning([this](Slot& slot) {
        // One that runs its own timing is placed only when it has drifted
        // off, so that it is not restarted at every incoming frame.
        if (anchored(slot) ||
            std::fabs(slot.encoder->currentTimeSeconds() - outputSeconds(slot)) > kReplaceSeconds) {
            place(slot);
        }
    });
}

std::string Engine::timeText() const {
    return formatTimecode(transport_.labelNow(), transport_.rate());
}

}  // namespace vq::engine
