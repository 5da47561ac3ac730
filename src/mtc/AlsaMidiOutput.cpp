#include "mtc/AlsaMidiOutput.h"

#include <rtmidi/RtMidi.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace vq::mtc {

std::unique_ptr<AlsaMidiOutput> AlsaMidiOutput::open(std::string& error) {
    std::vector<RtMidi::Api> apis;
    RtMidi::getCompiledApi(apis);
    if (std::find(apis.begin(), apis.end(), RtMidi::LINUX_ALSA) == apis.end()) {
        error = "the MIDI library was built without ALSA";
        return nullptr;
    }
    // Asked first so that the reason is plain and the sound library prints
    // nothing of its own.
    if (::access(kSequencerDevice, R_OK | W_OK) != 0) {
        error = std::string("no ALSA sequencer (") + kSequencerDevice + ": " +
                std::strerror(errno) + ")";
        return nullptr;
    }
    try {
        // The API is named: without it the library throws when /dev/snd/seq is
        // missing, even with JACK running.
        auto midi = std::make_unique<RtMidiOut>(RtMidi::LINUX_ALSA, "Velloquarnite");
        midi->openVirtualPort(kPortName);
        return std::make_unique<AlsaMidiOutput>(std::move(midi));
    } catch (const RtMidiError& e) {
        error = "no ALSA sequencer (" + e.getMessage() + ")";
        return nullptr;
    }
}

AlsaMidiOutput::AlsaMidiOutput(std::unique_ptr<RtMidiOut> midi)
    : midi_(std::move(midi)), sender_([this] { runSender(); }) {
    midi_->setErrorCallback(
        [](RtMidiError::Type, const std::string& text, void* self) {
            static_cast<AlsaMidiOutput*>(self)->noteFailure(text);
        },
        this);
}

void AlsaMidiOutput::noteFailure(const std::string& text) {
    std::lock_guard lock(failureLock_);
    if (failure_.empty()) {
        failure_ = text;
    }
}

std::string AlsaMidiOutput::sendFailure() const {
    {
        std::lock_guard lock(failureLock_);
        if (!failure_.empty()) {
            return "the ALSA sequencer refused messages (" + failure_ + ")";
        }
    }
    return queueOverflowed_.load(std::memory_order_relaxed)
               ? "the ALSA sequencer queue was full and messages were dropped"
               : std::string();
}

AlsaMidiOutput::~AlsaMidiOutput() {
    quit_.store(true);
    signal_.fetch_add(1);
    signal_.notify_one();
    sender_.join();
}

void AlsaMidiOutput::send(const MidiMessage& message) {
    if (queue_.push(message)) {
        signal_.fetch_add(1, std::memory_order_release);
        signal_.notify_one();
    } else {
        queueOverflowed_.store(true, std::memory_order_relaxed);
    }
}

std::string AlsaMidiOutput::description() const {
    return std::string("ALSA sequencer port ") + kPortName;
}

void AlsaMidiOutput::runSender() {
    for (;;) {
        // Read the signal before looking at quit_: a quit raised in between then
        // changes the signal, and the wait below returns at once.
        const std::uint32_t seen = signal_.load(std::memory_order_acquire);
        if (quit_.load()) {
            return;
        }
        MidiMessage m;
        while (queue_.peek(m)) {
            try {
                midi_->sendMessage(m.bytes.data(), m.size);
            } catch (const RtMidiError& e) {
                // A send that fails loses this piece only; the next one may pass.
                noteFailure(e.getMessage());
            }
            queue_.pop();
        }
        signal_.wait(seen);
    }
}

}  // namespace vq::mtc
