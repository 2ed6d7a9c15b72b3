#include "engine/Voice.h"

#include "engine/Engine.h"

namespace tv {

void releaseVoice(const Engine& engine, Voice& v, int offset)
{
    if (v.held)
        return;
    const int begin = v.elapsed + (offset & ~3);
    int length = int(engine.sampleRate * v.releaseTime) & ~3;
    if (length < 4)
        length = 4;

    if (v.releaseOn) {
        // A release arriving later in this block waits for its frame; one at
        // the block start restarts from where the release has got to.
        if (offset >= 4) {
            v.restartPending = 1;
            v.restartAt = begin;
            v.restartEnd = begin + length;
            return;
        }
        v.envLevel = v.releaseGain;
    } else {
        if (v.attackEnd > begin)
            v.attackEnd = begin;
        if (v.decayOn) {
            if (v.decayStart >= begin)
                v.decayOn = 0;
            else if (v.decayEnd > begin)
                v.decayEnd = begin;
        }
    }
    v.releaseOn = 1;
    v.releaseStart = begin;
    v.releaseEnd = begin + length;
    v.releaseX = 1.0f;
    v.releaseStep = -1.0f / float(length);
}

void cutVoice(const Engine& engine, Voice& v, float fadeSeconds, int offset)
{
    v.held = 0;
    v.restartLinear = 1;
    v.releaseTime = fadeSeconds;
    releaseVoice(engine, v, offset);
}

} // namespace tv
