/*
 * Works out the MTC quarter-frame messages in advance and sends them from a JACK process callback
 * on the samples where they are due. The constructor lists the events in rising order and
 * activates the client last; the callback walks that list once, so the order must hold.
 */
#include "MtcPlayer.h"

#include <jack/midiport.h>

#include <cmath>

namespace vq::testing {

MtcPlayer::MtcPlayer(TimecodeFields start, double seconds, double speed) {
    if (!ok()) {
        return;
    }
    const FrameRate& rate = frameRateForTag(2);  // 25, rate code 1
    const double frameSamples = jack_get_sample_rate(client_.handle()) / 25.0 / speed;
    // Rounded down to an even number, since eight pieces span two frames: 151 would become 150.
    const auto count = static_cast<std::size_t>(seconds * 25 * speed) / 2 * 2;
    TimecodeFields label = start;
    for (std::size_t n = 0; n < count; ++n) {
        // Rounded from the full product each time, so rounding errors do not add up along the
        // tape.
        const auto begin = static_cast<std::size_t>(std::llround(n * frameSamples));
        frames_.push_back({label, begin, true});
        if (n % 2 == 0) {
            // Low four bits come before high ones. Hour 10 gives 10 and 0, and the rate code turns
            // the latter into 2, so piece 7 is sent as 0x72.
            const int values[8] = {label.frames & 0x0F,  label.frames >> 4,
                                   label.seconds & 0x0F, label.seconds >> 4,
                                   label.minutes & 0x0F, label.minutes >> 4,
                                   label.hours & 0x0F,   (label.hours >> 4) | (1 << 1)};
            for (int piece = 0; piece < 8; ++piece) {
                const auto at = static_cast<std::uint64_t>(
                    std::llround((static_cast<double>(n) + piece / 4.0) * frameSamples));
                events_.push_back({at, static_cast<std::uint8_t>((piece << 4) | values[piece])});
            }
        }
        label = nextLabel(label, rate);
    }
    endSample_ = static_cast<std::uint64_t>(std::llround(count * frameSamples));
    client_.start(JACK_DEFAULT_MIDI_TYPE, &MtcPlayer::process, this);
}

int MtcPlayer::process(jack_nframes_t frames, void* self) {
    auto& p = *static_cast<MtcPlayer*>(self);
    void* buffer = jack_port_get_buffer(p.client_.out(), frames);
    jack_midi_clear_buffer(buffer);
    if (!p.playing_.load()) {
        return 0;
    }
    const std::uint64_t at = p.played_.load();
    if (at == 0) {
        p.client_.markFirstCycle();
    }
    while (p.nextEvent_ < p.events_.size() && p.events_[p.nextEvent_].sample < at + frames) {
        const Event& e = p.events_[p.nextEvent_++];
        const std::uint8_t message[] = {0xF1, e.data};
        jack_midi_event_write(buffer, static_cast<jack_nframes_t>(e.sample - at), message, 2);
    }
    p.played_.store(at + frames);
    return 0;
}

}  // namespace vq::testing
