#include "editor/ControlSender.h"

namespace tv {

namespace {

// A newer value of the same setting, written the same way, replaces a
// waiting one: a drag that outruns the audio thread sends only where it is.
bool replaces(const ControlMessage& newer, const ControlMessage& older)
{
    return newer.kind == ControlKind::Setting && older.kind == ControlKind::Setting && newer.part == older.part &&
           newer.setting == older.setting && newer.writeValue && older.writeValue && newer.flag == older.flag;
}

} // namespace

void ControlSender::send(const ControlMessage& message)
{
    if (backlog_.empty() && queue_.push(message))
        return;
    // Only the last message may be replaced: anything sent after an older
    // one must still come after it.
    if (!backlog_.empty() && replaces(message, backlog_.back()))
        backlog_.back() = message;
    else
        backlog_.push_back(message);
    flush();
}

bool ControlSender::flush()
{
    size_t sent = 0;
    while (sent < backlog_.size() && queue_.push(backlog_[sent]))
        ++sent;
    backlog_.erase(backlog_.begin(), backlog_.begin() + long(sent));
    return backlog_.empty();
}

} // namespace tv
