// The editor's end of the control queue. When the queue is full the
// messages wait here (a setting keeps only its latest value) and go on the
// next try; nothing the user did is lost and the window never waits.
#pragma once

#include <vector>

#include "engine/PartControl.h"

namespace tv {

class ControlSender {
public:
    explicit ControlSender(ControlQueue& queue) : queue_(queue) {}

    void send(const ControlMessage& message);
    // Pushes what waits, in order; true when nothing is left.
    bool flush();
    bool waiting() const { return !backlog_.empty(); }

private:
    ControlQueue& queue_;
    std::vector<ControlMessage> backlog_;
};

} // namespace tv
