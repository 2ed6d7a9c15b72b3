// The lookup tables the voice stages read instead of calling library maths
// on the audio thread. buildSharedTables() (Stages.h) fills them once per
// process; until then every entry reads 0.
#pragma once

#include <bit>
#include <cstdint>

namespace tv {

// Exponential table: entry k = 2^(k / 50000), 50000 steps per octave.
constexpr int kExpTableHalf = 100499;
constexpr int kExpTableLimit = 100256; // the furthest index a modulation may reach
// Sine table: entry k = sin(k / 50000 * pi/2), so index +-50000 is +-1.
constexpr int kSineTableHalf = 50499;
constexpr int kSineTableLimit = 50256;
constexpr float kTableSteps = 50000.0f;

// Filter table: row r stands for the normalised cutoff (r / 5000)^2 (1 = half
// the sample rate), column l for the resonance index (5 per dB).
constexpr int kCutoffRows = 5000;
constexpr int kResonanceColumns = 102;
// SoundFont voices read columns of their own after those, for the
// standard's 0..96 dB of resonance: the peak of a filter with that Q over
// the response of one without, with the passband lowered by half the peak's
// height so that the resonance does not make the note louder than the
// font's attenuation says. Two columns a dB up to 24 dB, where fonts set
// their resonances and half a dB is heard in the layers' balance, one a dB
// above; the first of them is the first column above.
constexpr int kSoundFontFirstColumn = kResonanceColumns;
constexpr int kSoundFontFineDecibels = 24;
constexpr int kSoundFontColumns = 2 * kSoundFontFineDecibels + (96 - kSoundFontFineDecibels) + 1;

// The resonance in dB of a SoundFont column.
constexpr double soundFontColumnDecibels(int column)
{
    const int i = column - kSoundFontFirstColumn;
    return i <= 2 * kSoundFontFineDecibels ? i / 2.0 : double(i - kSoundFontFineDecibels);
}
constexpr int kFilterColumns = kResonanceColumns + kSoundFontColumns;
// Rows computed; those outside read the nearest computed row. They are the
// rows of 50 Hz and 21000 Hz at 44100 Hz.
constexpr int kFirstComputedRow = 238;
constexpr int kLastComputedRow = 4879;
constexpr int kComputedRows = kLastComputedRow - kFirstComputedRow + 1;

namespace detail {
extern float expTable[2 * kExpTableHalf + 1];
extern float sineTable[2 * kSineTableHalf + 1];
// Three coefficients per entry, c0, c2 and c3: c1 is always exactly 2 c0,
// and leaving it out saves two megabytes that every process keeps. The
// cutoff is the inner index: a sweep under an envelope or a glide moves
// along the cutoff a few rows per lookup, and so reads neighbouring bytes.
// One float follows the last entry, so that four floats may be read from
// any entry at once.
struct FilterTable {
    float entries[kFilterColumns][kComputedRows][3];
    float end;
};
extern FilterTable filterTable;
} // namespace detail

inline float expAt(int k)
{
    return detail::expTable[k + kExpTableHalf];
}

// 2^(k / 50000) for any k, beyond the table by whole octaves in the float's
// exponent; below 2^-126 it stays there.
inline float expWideAt(int k)
{
    constexpr int kOctaves = 200;
    k = k < -kOctaves * 50000 ? -kOctaves * 50000 : k > 120 * 50000 ? 120 * 50000 : k;
    const int whole = (k + kOctaves * 50000) / 50000 - kOctaves; // rounded down
    const int rest = k - whole * 50000;
    const int exponent = whole < -126 ? -126 : whole;
    return std::bit_cast<float>(uint32_t(exponent + 127) << 23) * expAt(rest);
}

// log2 of x > 0 from the float's exponent and the artanh series over its
// mantissa, as convexRise works it out: the audio thread calls no library
// maths.
inline float log2Of(float x)
{
    const uint32_t bits = std::bit_cast<uint32_t>(x);
    const float octaves = float(int32_t(bits >> 23) - 127);
    const float m = std::bit_cast<float>((bits & 0x7fffffu) | 0x3f800000u);
    const float s = (m - 1.0f) / (m + 1.0f);
    const float s2 = s * s;
    return octaves +
           s * (2.88539008f + s2 * (0.961796694f + s2 * (0.577078016f + s2 * (0.412198583f + s2 * 0.320598898f))));
}

// 2^(octaves), through the exponential table.
inline float exp2Of(float octaves)
{
    const float k = octaves * kTableSteps;
    const float limited = k < -1e7f ? -1e7f : k > 6e6f ? 6e6f : k;
    return expWideAt(int(limited < 0.0f ? limited - 0.5f : limited + 0.5f));
}

// x^power for x in 0..1.
inline float powerOf(float x, float power)
{
    return x <= 0.0f ? 0.0f : x >= 1.0f ? 1.0f : exp2Of(power * log2Of(x));
}

inline float sineAt(int k)
{
    return detail::sineTable[k + kSineTableHalf];
}

// The table entry (c0, c2, c3) for a cutoff row and resonance column; two
// indexes give the same pointer exactly when they give the same entry.
// Rows outside the computed ones share their nearest one's entry rather
// than a stored copy of it: half a megabyte less that every process keeps.
inline const float* filterEntryAt(int row, int column)
{
    row = row < kFirstComputedRow ? kFirstComputedRow : row > kLastComputedRow ? kLastComputedRow : row;
    return detail::filterTable.entries[column][row - kFirstComputedRow];
}

// c0, c1, c2, c3 of y = c0 (x + x2) + c1 x1 - c2 y1 - c3 y2.
struct FilterCoefficients {
    float c[4];
    float operator[](int i) const { return c[i]; }
    bool operator==(const FilterCoefficients&) const = default;
};

inline FilterCoefficients filterCoefficients(const float* entry)
{
    return {{entry[0], entry[0] + entry[0], entry[1], entry[2]}};
}

inline FilterCoefficients filterCoefficientsAt(int row, int column)
{
    return filterCoefficients(filterEntryAt(row, column));
}

// The coefficients of one table entry for normalised cutoff e, computed in
// extended precision as the table builder does; exposed so that a caller can
// check an entry against the formula at any e.
void computeFilterCoefficients(long double e, int column, float out[4]);

} // namespace tv
