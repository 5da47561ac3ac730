/*
 * Turns the MIDI events of each JACK cycle into time code frames: the clock gives an event its
 * instant, reader_ decodes it, and finished frames are queued.
 */
#include "chase/MtcJackSource.h"

#include <jack/midiport.h>

namespace vq::chase {

MtcJackSource::MtcJackSource(std::shared_ptr<jackio::JackSession> jack, std::string from)
    : JackInputSource(std::move(jack), kPortName, jackio::PortType::Midi, std::move(from),
                      "MTC in") {
    // Called here and not in the base constructor, since open() calls prepare(), which is still
    // pure virtual there.
    open();
}

MtcJackSource::~MtcJackSource() {
    close();
}

void MtcJackSource::prepare(const jackio::JackPort&) {
    reader_ = MtcReader();
    frames_ = 0;
}

void MtcJackSource::process(void* buffer, jack_nframes_t nframes, const jackio::CycleTimes& cycle) {
    clock_.beginCycle(frames_, nframes, cycle);
    const jack_nframes_t count = jack_midi_get_event_count(buffer);
    for (jack_nframes_t i = 0; i < count; ++i) {
        jack_midi_event_t event{};
        if (jack_midi_event_get(&event, buffer, i) != 0) {
            continue;
        }
        // event.time counts from the cycle's start: with frames_ at 4096, an event at 100 is frame
        // 4196.
        const auto atNs = clock_.steadyNsOf(frames_ + event.time);
        if (!atNs) {
            continue;
        }
        const MtcReader::Read read = reader_.feed({event.buffer, event.size}, *atNs);
        for (int f = 0; f < read.count; ++f) {
            heard_.push(read.frames[static_cast<std::size_t>(f)]);
        }
    }
    // Advanced only after the events, which are counted from this cycle's first frame.
    frames_ += nframes;
}

}  // namespace vq::chase
