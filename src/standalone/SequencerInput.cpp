/*
 * Picks one source port of the ALSA sequencer through RtMidi and listens to it, matching the
 * request first as an exact name, then as a list number, then as part of a name. Each message that
 * arrives on RtMidi's thread keeps at most its first three bytes, is stamped with steady-clock
 * nanoseconds and is pushed into the queue handed to open. A fresh RtMidi client is made for every
 * listing and every open. close stops the port and the callback before the client is destroyed,
 * and the destructor calls it.
 */
#include "standalone/SequencerInput.h"

#include <algorithm>
#include <chrono>

namespace tv {

namespace {

// RtMidi reports a missing sequencer through its error callback as well as
// by throwing; the throw is what is acted on.
void quietError(RtMidiError::Type, const std::string&, void*) {}

// Any RtMidiError raised while the client is made becomes the text in `error` and a null result;
// 1024 is the limit RtMidi sets on its own input queue.
std::unique_ptr<RtMidiIn> makeInput(std::string& error)
{
    try {
        auto in = std::make_unique<RtMidiIn>(RtMidi::LINUX_ALSA, kSequencerClientName, 1024);
        in->setErrorCallback(&quietError, nullptr);
        return in;
    } catch (const RtMidiError& e) {
        error = "no ALSA sequencer (" + e.getMessage() + ")";
        return nullptr;
    }
}

} // namespace

std::vector<std::string> SequencerInput::ports()
{
    std::vector<std::string> names;
    std::string error;
    // When no client can be made, the error text is dropped and the list comes back empty.
    if (auto in = makeInput(error))
        for (unsigned int i = 0; i < in->getPortCount(); ++i)
            names.push_back(in->getPortName(i));
    return names;
}

bool SequencerInput::open(const std::string& port, MidiInQueue& queue, std::string& error)
{
    // Whatever was listening before is closed first, so a failed open leaves nothing listening.
    close();
    in_ = makeInput(error);
    if (!in_)
        return false;
    std::vector<std::string> names;
    for (unsigned int i = 0; i < in_->getPortCount(); ++i)
        names.push_back(in_->getPortName(i));
    int chosen = -1;
    for (size_t i = 0; i < names.size() && chosen < 0; ++i)
        if (names[i] == port)
            chosen = int(i);
    // Example: with the ports "Midi Through" and "USB Keys", the request "1" matches no name
    // exactly, is all digits and is below 2, so port 1 is chosen; the length limit keeps stoi
    // within an int.
    if (chosen < 0 && !port.empty() && port.size() < 6 && port.find_first_not_of("0123456789") == std::string::npos
        && std::stoi(port) < int(names.size()))
        chosen = std::stoi(port);
    // An empty `port` is contained in every name, so it picks the first port whenever there is
    // one.
    for (size_t i = 0; i < names.size() && chosen < 0; ++i)
        if (names[i].find(port) != std::string::npos)
            chosen = int(i);
    if (chosen < 0) {
        error = "no ALSA sequencer port \"" + port + "\"";
        in_.reset();
        return false;
    }
    // Set before the callback is installed, because arrived reads it.
    queue_ = &queue;
    portName_ = names[size_t(chosen)];
    try {
        // Clock, active sensing and exclusive messages are never wanted:
        // RtMidi drops them before they take a place in the queue.
        in_->ignoreTypes(true, true, true);
        in_->setCallback(&SequencerInput::arrived, this);
        in_->openPort(unsigned(chosen), kSequencerPortName);
    } catch (const RtMidiError& e) {
        error = "cannot listen to \"" + portName_ + "\": " + e.getMessage();
        in_.reset();
        return false;
    }
    return true;
}

void SequencerInput::close()
{
    if (!in_)
        return;
    // The port is closed and the callback is removed before the client itself is destroyed.
    in_->closePort();
    in_->cancelCallback();
    in_.reset();
}

void SequencerInput::arrived(double, std::vector<unsigned char>* message, void* self)
{
    // `self` is the SequencerInput that open registered with setCallback.
    auto& input = *static_cast<SequencerInput*>(self);
    if (!message || message->empty())
        return;
    QueuedMidi queued;
    queued.arrival = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
    // Longer messages keep only their first three bytes.
    queued.size = uint8_t(std::min<size_t>(message->size(), 3));
    for (size_t i = 0; i < queued.size; ++i)
        queued.bytes[i] = (*message)[i];
    input.queue_->push(queued); // a full queue drops it: the audio side is not taking anything
}

} // namespace tv
