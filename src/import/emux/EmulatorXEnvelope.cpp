/*
 * Turns a six-stage envelope, given as a normalised rate and a level per stage, into attack, hold,
 * decay, sustain and release times. Each rate goes through a piecewise-linear table to the seconds
 * of a full swing, and that time is scaled by how far the stage really moves. The rising, flat or
 * falling steps between levels 0 to 3 then decide which stage times add up to attack, hold and
 * decay, while stages 4 and 5 make the release and level 3 the sustain.
 */
#include <algorithm>
#include <cmath>
#include <iterator>

#include "import/emux/EmulatorX.h"

namespace tv {

namespace {

// Stage rate (normalised) against the seconds the unit takes for a full
// swing; between points linearly.
struct TimePoint {
    // Both columns ascend strictly, which the binary search and the division in stageSeconds rely
    // on.
    double rate, seconds;
};
constexpr TimePoint kTimeTable[] = {
    {0, 0},           {0.0453159, 0.1}, {0.0827887, 0.2}, {0.106863, 0.3},  {0.124183, 0.4},  {0.139085, 0.5},
    {0.15098, 0.6},   {0.161158, 0.7},  {0.169771, 0.8},  {0.178214, 0.9},  {0.185359, 1},    {0.191895, 1.1},
    {0.197861, 1.2},  {0.203218, 1.3},  {0.208245, 1.4},  {0.213072, 1.5},  {0.217429, 1.6},  {0.221786, 1.7},
    {0.225836, 1.8},  {0.229557, 1.9},  {0.233093, 2},    {0.248638, 2.5},  {0.261345, 3},    {0.272173, 3.5},
    {0.281576, 4},    {0.289902, 4.5},  {0.2973, 5},      {0.305293, 5.5},  {0.310142, 6},    {0.315742, 6.5},
    {0.320997, 7},    {0.325817, 7.5},  {0.330318, 8},    {0.334592, 8.5},  {0.338593, 9},    {0.342381, 9.5},
    {0.345983, 10},   {0.35257, 11},    {0.358583, 12},   {0.364112, 13},   {0.369214, 14},   {0.373928, 15},
    {0.378309, 16},   {0.382396, 17},   {0.386241, 18},   {0.389864, 19},   {0.393281, 20},   {0.39652, 21},
    {0.399589, 22},   {0.402472, 23},   {0.405239, 24},   {0.407913, 25},   {0.410408, 26},   {0.412818, 27},
    {0.415127, 28},   {0.417321, 29},   {0.419478, 30},   {0.428912, 35},   {0.436836, 40},   {0.443617, 45},
    {0.449431, 50},   {0.454559, 55},   {0.459065, 60},   {0.466644, 70},   {0.472687, 80},   {0.477754, 90},
    {0.481992, 100},  {0.485543, 110},  {0.488562, 120},  {0.491217, 130},  {0.493563, 140},  {0.495528, 150},
    {0.497375, 160},  {0.51165, 200},   {0.526802, 250},  {0.573861, 500},  {0.62092, 1000},  {0.667979, 2000},
    {0.730194, 5000}, {0.777253, 10000}, {0.824312, 20000}, {0.886532, 50000}, {0.93359, 100000}, {0.961116, 150000},
};

// Rates at or below the first point give 0 s, and so does NaN because it fails the > test; rates
// at or past the last point give its 150000 s. Between them the two bracketing points are
// interpolated: rate 0.1 lies between 0.0827887 (0.2 s) and 0.106863 (0.3 s), giving 0.2 + 0.1 ×
// 0.0172/0.0241 ≈ 0.27 s.
double stageSeconds(double rate)
{
    if (!(rate > kTimeTable[0].rate))
        return kTimeTable[0].seconds;
    const TimePoint* last = std::end(kTimeTable) - 1;
    if (rate >= last->rate)
        return last->seconds;
    // The checks above keep upper_bound off both the first point and the end, so lo is valid and
    // the divisor below is positive.
    const TimePoint* hi = std::upper_bound(std::begin(kTimeTable), std::end(kTimeTable), rate,
                                           [](double r, const TimePoint& p) { return r < p.rate; });
    const TimePoint* lo = hi - 1;
    return lo->seconds + (hi->seconds - lo->seconds) * (rate - lo->rate) / (hi->rate - lo->rate);
}

int order(double a, double b)
{
    return a < b ? -1 : a > b ? 1 : 0;
}

} // namespace

EmulatorXEnvelope convertEmulatorXEnvelope(const float rates[6], const float levels[6])
{
    double t[6], L[6];
    for (int i = 0; i < 6; ++i) {
        // A non-finite rate counts as 0 and gives no time, and a non-finite level counts as 0;
        // levels are clamped to ±1000.
        t[i] = stageSeconds(std::isfinite(rates[i]) ? rates[i] : 0.0);
        L[i] = std::isfinite(levels[i]) ? std::clamp(double(levels[i]), -1000.0, 1000.0) : 0.0;
    }
    // A stage takes its time for a full swing; a partial one takes its share.
    const double distance[6] = {std::fabs(L[0]),        std::fabs(L[1] - L[0]), std::fabs(L[2] - L[1]),
                                std::fabs(L[3] - L[2]), 0.0,                    std::fabs(L[5] - L[4])};
    // One level unit is 1% of a full swing, so a 2 s stage moving 50 takes 1 s. Stage 4 is never
    // scaled, and a stage that does not move keeps its full time.
    for (int i : {0, 1, 2, 3, 5})
        if (distance[i] > 0)
            t[i] *= distance[i] * 0.01;
    // A start at level 0 gives stage 0 no time, and stage 1 gets none either if it also stays at
    // 0.
    if (L[0] == 0) {
        t[0] = 0;
        if (L[1] == 0)
            t[1] = 0;
    }
    // A level 4 of 0 drops stage 5's time, and a level 4 of exactly 100 drops stage 4's time.
    if (L[4] == 0)
        t[5] = 0;
    if (L[4] == 100)
        t[4] = 0;

    EmulatorXEnvelope e;
    e.release = t[4] + t[5];
    e.sustain = L[3];
    double& A = e.attack;
    double& H = e.hold;
    double& D = e.decay;
    const double all = t[0] + t[1] + t[2] + t[3];
    // a, b and c give the direction from level 0 to 1, 1 to 2 and 2 to 3 (-1 rising, 0 flat, 1
    // falling). Each branch picks which stage times form attack, hold and decay for that shape and
    // leaves the others as constructed. Example: levels 0, 50, 100, 100 give a = b = -1 and c = 0,
    // so attack is t0 + t1 + t2 and stage 3 is the hold.
    const int a = order(L[0], L[1]), b = order(L[1], L[2]), c = order(L[2], L[3]);
    if (a <= 0 && b < 0) {
        if (c < 0)
            A = all;
        else if (c == 0)
            A = t[0] + t[1] + t[2], H = t[3];
        else
            A = t[0] + t[1] + t[2], D = t[3];
    } else if (a < 0 && b == 0) {
        if (c < 0)
            A = all;
        else
            A = t[0] + t[1], H = t[2], D = t[3];
    } else if (a == 0 && b == 0) {
        if (c < 0)
            A = all;
        else
            A = t[0], H = t[1] + t[2], D = t[3];
    } else if (a < 0 && b > 0) {
        if (c < 0) {
            // Rising then falling: d compares level 1 with the sustain level and chooses all
            // attack, stage 3 as hold, or stage 2 as decay.
            const int d = order(L[1], L[3]);
            if (d < 0)
                A = all;
            else if (d == 0)
                A = t[0] + t[1], H = t[3];
            else
                A = t[0] + t[1], D = t[2];
        } else if (c == 0) {
            A = t[0] + t[1], D = t[2];
        } else {
            A = t[0] + t[1], D = t[2] + t[3];
        }
    } else if (a == 0 && b > 0) {
        if (c < 0) {
            const int d = order(L[1], L[3]);
            if (d < 0)
                A = all;
            else if (d == 0)
                A = t[0], H = t[1] + t[2], D = t[3];
            else
                A = t[0], H = t[1], D = t[2] + t[3];
        } else if (c == 0) {
            A = t[0], H = t[1], D = t[2];
        } else {
            A = t[0], H = t[1], D = t[2] + t[3];
        }
    } else if (a > 0 && b < 0) {
        if (c < 0)
            A = t[0];
        else if (c == 0)
            A = t[0], D = t[1];
        else
            A = t[0] + t[1] + t[2], D = t[3];
    } else if (a > 0 && b == 0) {
        if (c < 0) {
            // Falling, flat, then rising: if level 0 is above 50, stage 0 is the attack and stages
            // 1 and 2 the hold; otherwise everything counts as attack.
            if (L[0] > 50)
                A = t[0], H = t[1] + t[2], D = t[3];
            else
                A = all;
        } else if (c == 0) {
            A = t[0], D = t[1];
        } else {
            A = t[0], D = t[1] + t[2] + t[3];
        }
    } else { // a > 0 && b > 0
        if (c < 0) {
            if (L[0] <= L[3])
                A = t[0], H = t[1] + t[2], D = t[3];
            else
                A = t[0], D = t[1] + t[2] + t[3];
        } else if (c == 0) {
            A = t[0], D = t[1] + t[2];
        } else {
            A = t[0], D = t[1] + t[2] + t[3];
        }
    }
    // An envelope with no decay and zero sustain gets a full sustain of 100 instead.
    if (e.decay == 0 && e.sustain == 0)
        e.sustain = 100;
    return e;
}

} // namespace tv
