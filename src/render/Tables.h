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
// Rows computed; those outside repeat the nearest computed row. They are the
// rows of 50 Hz and 21000 Hz at 44100 Hz.
constexpr int kFirstComputedRow = 238;
constexpr int kLastComputedRow = 4879;

namespace detail {
extern float expTable[2 * kExpTableHalf + 1];
extern float sineTable[2 * kSineTableHalf + 1];
// Four coefficients per entry so that one entry is one aligned 16-byte load.
// The cutoff is the inner index: a sweep under an envelope or a glide moves
// along the cutoff a few rows per lookup, and so reads neighbouring bytes.
extern float filterTable[kResonanceColumns][kCutoffRows][4];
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

inline float sineAt(int k)
{
    return detail::sineTable[k + kSineTableHalf];
}

// c0, c1, c2, c3 of y = c0 (x + x2) + c1 x1 - c2 y1 - c3 y2.
inline const float* filterCoefficientsAt(int row, int column)
{
    return detail::filterTable[column][row];
}

// The coefficients of one table entry for normalised cutoff e, computed in
// extended precision as the table builder does; exposed so that a caller can
// check an entry against the formula at any e.
void computeFilterCoefficients(long double e, int column, float out[4]);

} // namespace tv
