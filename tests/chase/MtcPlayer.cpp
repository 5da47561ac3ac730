#include "MtcPlayer.h"

#include <jack/midiport.h>

#include <cmath>

namespace vq::testing {

MtcPlayer::MtcPlayer(TimecodeFields start, double seconds, double speed) {
    jack_status_t status{};
    client_ = jack_client_open("mtc-player", JackNoStartServer, &status);
    if (client_ == nullptr) {
        error_ = "no JACK server";
        return;
    }
    const FrameRate& rate = frameRateForTag(2);  // 25, rate code 1
    const double frameSamples = jack_get_sample_rate(client_) / 25.0 / speed;
    const auto count = static_cast<std::size_t>(seconds * 25 * speed) / 2 * 2;
    TimecodeFields label = start;
    for (std::size_t n = 0; n < count; ++n) {
        const auto begin = static_cast<std::size_t>(std::llround(n * frameSamples));
        frames_.push_back({label, begin, true});
        if (n % 2 == 0) {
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
    out_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(client_, &MtcPlayer::process, this);
    if (out_ == nullptr || jack_activate(client_) != 0) {
        error_ = "cannot start the player";
    }
}

MtcPlayer::~MtcPlayer() {
    if (client_ != nullptr) {
        jack_client_close(client_);
    }
}

int MtcPlayer::process(jack_nframes_t frames, void* self) {
    auto& p = *static_cast<MtcPlayer*>(self);
    void* buffer = jack_port_get_buffer(p.out_, frames);
    jack_midi_clear_buffer(buffer);
    if (!p.playing_.load()) {
        return 0;
    }
    const std::uint64_t at = p.played_.load();
    if (at == 0) {
        jack_nframes_t first = 0;
        jack_time_t firstUsecs = 0, nextUsecs = 0;
        float period = 0;
        jack_get_cycle_times(p.client_, &first, &firstUsecs, &nextUsecs, &period);
        p.firstUsecs_.store(firstUsecs);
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
