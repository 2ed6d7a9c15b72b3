// MIDI input from a port of the ALSA sequencer, through RtMidi. RtMidi calls
// back on its own thread; each message goes into the audio side's queue with
// the time it arrived, and nothing else is touched there.
#pragma once

#include <rtmidi/RtMidi.h>

#include <memory>
#include <string>
#include <vector>

#include "standalone/AudioOutput.h"

namespace tv {

constexpr const char* kSequencerClientName = "Tarvidonix";
constexpr const char* kSequencerPortName = "MIDI In";

class SequencerInput {
public:
    SequencerInput() = default;
    ~SequencerInput() { close(); }
    SequencerInput(const SequencerInput&) = delete;
    SequencerInput& operator=(const SequencerInput&) = delete;

    // Listens to the source port named `port` (as listed, or its number in
    // the list, or the first whose name contains it); its full name is then
    // `portName()`, the one to remember.
    bool open(const std::string& port, MidiInQueue& queue, std::string& error);
    void close();
    const std::string& portName() const { return portName_; }

    // The source ports there are now; empty when there is no sequencer.
    static std::vector<std::string> ports();

private:
    static void arrived(double delta, std::vector<unsigned char>* message, void* self);

    std::unique_ptr<RtMidiIn> in_;
    MidiInQueue* queue_ = nullptr;
    std::string portName_;
};

} // namespace tv
