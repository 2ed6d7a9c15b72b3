#include "render/Tables.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

#include "render/Stages.h"
#include "samples/PresetZones.h"

namespace tv {

namespace detail {
float expTable[2 * kExpTableHalf + 1];
float sineTable[2 * kSineTableHalf + 1];
// Static storage rather than a heap block owned by the render contexts: the
// pages are only committed once the builder writes them, and a table that
// lives as long as the process can never be freed under a running voice.
alignas(64) FilterTable filterTable;
} // namespace detail

namespace {

constexpr long double kPi = 3.141592653589793238462643383279502884L;

long double damping(int column)
{
    // At resonance 0 the formula gives sqrt(2); the limit of 1.4 is part of
    // the filter's sound, and 0.1 keeps the peak finite from 16.8 dB on.
    const long double d = (1.0L - std::pow(column / 100.0L, 0.4L)) * 1.4142135L;
    return std::clamp(d, 0.1L, 1.4L);
}

// The SoundFont columns' damping (1 / Q) and passband gain. Q in dB counts
// from the response without resonance, whose Q is 1/sqrt(2) (as FluidSynth
// reads the standard), and the gain falls by half of it in dB, as the
// standard asks; with no resonance both are those of the first column.
void soundFontDamping(int column, long double& d, long double& gain)
{
    const long double dB =
        soundFontColumnDecibels(std::clamp(column, kSoundFontFirstColumn, kSoundFontFirstColumn + kSoundFontColumns - 1));
    if (dB == 0) {
        d = damping(0);
        gain = 1.0L;
        return;
    }
    d = std::pow(10.0L, -(dB - 3.0103L) / 20.0L);
    gain = std::pow(10.0L, -dB / 40.0L);
}

void coefficients(long double k, long double d, long double gain, float out[4])
{
    const long double k2 = k * k;
    const long double u = 1.0L / (d * k + k2 + 1.0L);
    out[0] = float(gain * u);
    out[1] = float(2.0L * gain * u);
    out[2] = float(2.0L * u * (1.0L - k2));
    out[3] = float(u * (k2 + 1.0L - d * k));
}

// Filter columns [first, end) of every computed row.
void buildFilterColumns(int first, int end)
{
    long double d[kFilterColumns], gain[kFilterColumns];
    for (int l = first; l < end; ++l) {
        d[l] = damping(l);
        gain[l] = 1.0L;
        if (l >= kSoundFontFirstColumn)
            soundFontDamping(l, d[l], gain[l]);
    }
    for (int r = kFirstComputedRow; r <= kLastComputedRow; ++r) {
        const long double e = (r / 5000.0L) * (r / 5000.0L);
        const long double k = 1.0L / std::tan(kPi * e / 2.0L);
        for (int l = first; l < end; ++l) {
            float c[4];
            coefficients(k, d[l], gain[l], c);
            float* entry = detail::filterTable.entries[l][r - kFirstComputedRow];
            entry[0] = c[0];
            entry[1] = c[2];
            entry[2] = c[3];
        }
    }
    // The filter is only designed between 50 Hz and 21000 Hz at 44100 Hz;
    // outside, the nearest designed response is kept (filterCoefficientsAt)
    // rather than letting the coefficients blow up towards DC or the Nyquist
    // frequency.
}

void build()
{
    for (int k = -kExpTableHalf; k <= kExpTableHalf; ++k)
        detail::expTable[k + kExpTableHalf] = float(std::exp2(double(k) / 50000.0));
    for (int k = -kSineTableHalf; k <= kSineTableHalf; ++k)
        detail::sineTable[k + kSineTableHalf] = float(std::sin(double(k) / 50000.0 * (std::numbers::pi / 2.0)));
    buildFilterColumns(0, kSoundFontFirstColumn);
}

// The SoundFont columns lie after the others, so their pages are only
// committed once they are built: a process that plays no SoundFont never
// touches them.
void buildSoundFontColumns()
{
    buildFilterColumns(kSoundFontFirstColumn, kFilterColumns);
}

} // namespace

void computeFilterCoefficients(long double e, int column, float out[4])
{
    column = std::clamp(column, 0, kFilterColumns - 1);
    long double d = damping(std::min(column, kResonanceColumns - 1)), gain = 1.0L;
    if (column >= kSoundFontFirstColumn)
        soundFontDamping(column, d, gain);
    coefficients(1.0L / std::tan(kPi * e / 2.0L), d, gain, out);
}

void buildSoundFontTables()
{
    static std::once_flag once;
    std::call_once(once, buildSoundFontColumns);
}

void buildSharedTables()
{
    static std::once_flag once;
    std::call_once(once, [] {
        build();
        setSoundFontZoneBuilder(buildSoundFontTables);
    });
}

} // namespace tv
