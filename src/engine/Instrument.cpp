/*
 * Fills a zone with its neutral defaults: everything zeroed first, then full key and velocity
 * range, root key 60, unity gains and sustains, and an open 20000 cutoff.
 */
#include "engine/Instrument.h"

#include <cstring>

namespace tv {

void setZoneDefaults(Zone& zone)
{
    std::memset(&zone, 0, sizeof zone);
    zone.keyHigh = 127;
    zone.velHigh = 127;
    zone.rootKey = 60;
    zone.keyTrack = 100;
    zone.volume = 1.0f;
    zone.ampSustain = 1.0f;
    zone.filterSustain = 1.0f;
    zone.cutoff = 20000.0f;
    zone.filterEnvRatio = 1.0f;
    zone.lfoCutoffFactor = 1.0f;
    zone.lfoVolumeFactor = 1.0f;
}

} // namespace tv
