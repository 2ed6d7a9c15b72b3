#include "engine/Handover.h"

namespace tv {

void Handover::hold()
{
    loading_.lock();
    // Only the first hold waits: a block in progress runs to its end, then
    // the gate is ours and the audio thread finds it taken.
    if (holds_++ == 0)
        gate_.lock();
}

void Handover::release()
{
    if (--holds_ == 0)
        gate_.unlock();
    loading_.unlock();
}

} // namespace tv
