/*
 * Picks the MIDI back end, JACK first and the ALSA sequencer second, and joins both error texts
 * for the caller.
 */
#include "mtc/MidiOutput.h"

#include "jackio/JackSession.h"
#include "mtc/AlsaMidiOutput.h"
#include "mtc/JackMidiOutput.h"

namespace vq::mtc {

std::unique_ptr<MidiOutput> openMidiOutput(const std::shared_ptr<jackio::JackSession>& jack,
                                           std::string& problem) {
    std::string jackError = "JACK not tried";
    if (jack) {
        if (auto out = JackMidiOutput::open(*jack, jackError)) {
            return out;
        }
    }
    std::string alsaError;
    if (auto out = AlsaMidiOutput::open(alsaError)) {
        return out;
    }
    // Written only when both fail, so a caller tests the returned pointer.
    problem = "JACK: " + jackError + "; ALSA: " + alsaError;
    return nullptr;
}

}  // namespace vq::mtc
