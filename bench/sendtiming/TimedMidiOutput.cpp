/*
 * Wraps a MIDI output, passing every message on while recording how late quarter-frames arrive, up
 * to 65536 of them. Later ones are still sent, but not timed.
 */
#include "TimedMidiOutput.h"

#include <cstdio>

#include "mtc/JackMidiOutput.h"
#include "pacing/SteadyClock.h"

namespace vq::bench {

TimedMidiOutput::TimedMidiOutput(std::unique_ptr<mtc::MidiOutput> inner)
    : inner_(std::move(inner)), lateNs_(1 << 16) {}

std::unique_ptr<TimedMidiOutput> TimedMidiOutput::openJack(jackio::JackSession& session,
                                                           const char* who) {
    std::string error;
    auto port = mtc::JackMidiOutput::open(session, error);
    if (!port) {
        std::fprintf(stderr, "%s: MTC: %s\n", who, error.c_str());
        return nullptr;
    }
    return std::make_unique<TimedMidiOutput>(std::move(port));
}

void TimedMidiOutput::send(const mtc::MidiMessage& m) {
    // Read before forwarding, so the inner output's own send time stays out of the figure.
    const std::int64_t now = pacing::steadyNowNs();
    if (m.size == 2 && m.bytes[0] == 0xF1) {
        if (const std::size_t i = count_->load(); i < lateNs_.size()) {
            // Due at 10 ms with a lead of 3 ms, a piece handed over at 7.2 ms is 0.2 ms late.
            lateNs_[i] = now - (m.dueNs - inner_->lead().count());
            count_->store(i + 1);
        }
    }
    inner_->send(m);
}

std::vector<double> TimedMidiOutput::lateUs(std::size_t from) const {
    std::vector<double> us;
    for (std::size_t i = from; i < count_->load(); ++i) {
        us.push_back(1e-3 * double(lateNs_[i]));
    }
    return us;
}

}  // namespace vq::bench
