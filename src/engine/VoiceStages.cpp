// SFZ's filter shapes past the voice's own low-pass, and its EQ bands, as
// biquads worked out once at note-on: the cookbook forms (as sfizz plays
// them), cut-off and gain tracked by key and velocity, then fixed for the
// note. The render loop only runs them (render/FilterStages.cpp).

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/Engine.h"
#include "engine/Voices.h"
#include "model/Instrument.h"

namespace tv {

namespace {

struct Biquad {
    double b0, b1, b2, a0, a1, a2;
};

void append(VoiceStages& stages, const Biquad& q)
{
    if (stages.sections >= kMaxStageSections || !(std::fabs(q.a0) > 1e-12))
        return;
    const double k = 1.0 / q.a0;
    StageSection s{};
    s.b0 = float(q.b0 * k);
    s.b1 = float(q.b1 * k);
    s.b2 = float(q.b2 * k);
    s.a1 = float(q.a1 * k);
    s.a2 = float(q.a2 * k);
    if (!std::isfinite(s.b0) || !std::isfinite(s.b1) || !std::isfinite(s.b2) || !std::isfinite(s.a1) ||
        !std::isfinite(s.a2))
        return;
    stages.section[stages.sections++] = s;
}

// The angle of a frequency, kept inside the range where the forms hold.
double angle(double hz, double rate)
{
    return 2.0 * std::numbers::pi * std::clamp(hz, 10.0, 0.49 * rate) / rate;
}

// One pole: exp(-w) of the frequency's angle.
Biquad lowPass1(double w)
{
    const double p = std::exp(-w);
    return {1.0 - p, 0.0, 0.0, 1.0, -p, 0.0};
}

Biquad highPass1(double w)
{
    const double p = std::exp(-w);
    return {0.5 * (1.0 + p), -0.5 * (1.0 + p), 0.0, 1.0, -p, 0.0};
}

// The first-order all-pass's coefficient: its phase is -90 degrees at w.
double allPassCoefficient(double w)
{
    const double t = std::tan(w / 2.0);
    return (t - 1.0) / (t + 1.0);
}

// The two-pole forms; `a` is 10^(gain / 40) for the peak and shelves.
Biquad twoPole(int type, double w, double q, double a)
{
    const double c = std::cos(w), alpha = std::sin(w) / (2.0 * q);
    switch (type) {
    case kFilterHighPass2:
        return {(1.0 + c) / 2.0, -(1.0 + c), (1.0 + c) / 2.0, 1.0 + alpha, -2.0 * c, 1.0 - alpha};
    case kFilterBandPass2: // 0 dB at the centre
        return {alpha, 0.0, -alpha, 1.0 + alpha, -2.0 * c, 1.0 - alpha};
    case kFilterBandReject2:
        return {1.0, -2.0 * c, 1.0, 1.0 + alpha, -2.0 * c, 1.0 - alpha};
    case kFilterPeak:
        return {1.0 + alpha * a, -2.0 * c, 1.0 - alpha * a, 1.0 + alpha / a, -2.0 * c, 1.0 - alpha / a};
    case kFilterLowShelf: {
        const double r = 2.0 * std::sqrt(a) * alpha;
        return {a * ((a + 1.0) - (a - 1.0) * c + r), 2.0 * a * ((a - 1.0) - (a + 1.0) * c),
                a * ((a + 1.0) - (a - 1.0) * c - r), (a + 1.0) + (a - 1.0) * c + r,
                -2.0 * ((a - 1.0) + (a + 1.0) * c), (a + 1.0) + (a - 1.0) * c - r};
    }
    case kFilterHighShelf: {
        const double r = 2.0 * std::sqrt(a) * alpha;
        return {a * ((a + 1.0) + (a - 1.0) * c + r), -2.0 * a * ((a - 1.0) + (a + 1.0) * c),
                a * ((a + 1.0) + (a - 1.0) * c - r), (a + 1.0) - (a - 1.0) * c + r,
                2.0 * ((a - 1.0) - (a + 1.0) * c), (a + 1.0) - (a - 1.0) * c - r};
    }
    default: // low-pass
        return {(1.0 - c) / 2.0, 1.0 - c, (1.0 - c) / 2.0, 1.0 + alpha, -2.0 * c, 1.0 - alpha};
    }
}

void appendFilter(VoiceStages& stages, const ZoneFilter& f, double hz, double rate)
{
    const double w = angle(hz, rate);
    // Resonance in dB above the response without it, as sfizz reads it, and
    // like sfizz no more than 60 dB of it (or of gain): a six-pole cascade
    // would otherwise raise its cut-off by three times 96 dB.
    const double q = std::pow(10.0, std::clamp(double(f.resonance), 0.0, 60.0) / 20.0);
    const double a = std::pow(10.0, std::clamp(double(f.gain), -96.0, 60.0) / 40.0);
    switch (f.type) {
    case kFilterLowPass1: append(stages, lowPass1(w)); break;
    case kFilterHighPass1: append(stages, highPass1(w)); break;
    case kFilterBandPass1:
        append(stages, lowPass1(w));
        append(stages, highPass1(w));
        break;
    case kFilterAllPass1: {
        const double k = allPassCoefficient(w);
        append(stages, {k, 1.0, 0.0, 1.0, k, 0.0});
        break;
    }
    case kFilterBandReject1: {
        // Half of the input plus itself through two first-order all-passes:
        // their phases cancel it at the cut-off, and the passband stays at
        // the input's level.
        const double k = allPassCoefficient(w);
        append(stages, {0.5 * (1.0 + k * k), 2.0 * k, 0.5 * (1.0 + k * k), 1.0, 2.0 * k, k * k});
        break;
    }
    case kFilterLowPass4:
    case kFilterLowPass6:
    case kFilterHighPass4:
    case kFilterHighPass6: {
        const bool high = f.type == kFilterHighPass4 || f.type == kFilterHighPass6;
        const int count = f.type == kFilterLowPass4 || f.type == kFilterHighPass4 ? 2 : 3;
        for (int i = 0; i < count; ++i)
            append(stages, twoPole(high ? kFilterHighPass2 : kFilterLowPass2, w, q, a));
        break;
    }
    case kFilterChainLowPass2:
    case kFilterHighPass2:
    case kFilterBandPass2:
    case kFilterBandReject2:
    case kFilterPeak:
    case kFilterLowShelf:
    case kFilterHighShelf: append(stages, twoPole(f.type, w, q, a)); break;
    default: break;
    }
}

void appendBand(VoiceStages& stages, const ZoneEqBand& b, int velocity, double rate)
{
    const double v = std::clamp(velocity, 0, 127) / 127.0;
    const double gain = std::clamp(double(b.gain) + double(b.velToGain) * v, -96.0, 96.0);
    if (gain == 0.0)
        return;
    const double w = angle(double(b.frequency) + double(b.velToFrequency) * v, rate);
    // The bandwidth in octaves as the cookbook turns it into Q.
    const double octaves = std::clamp(double(b.bandwidth), 0.001, 4.0);
    const double q = 1.0 / (2.0 * std::sinh(std::numbers::ln2 / 2.0 * octaves * w / std::sin(w)));
    const int type = b.type == kEqLowShelf ? kFilterLowShelf : b.type == kEqHighShelf ? kFilterHighShelf : kFilterPeak;
    append(stages, twoPole(type, w, q, std::pow(10.0, gain / 40.0)));
}

} // namespace

// Width and position as SFZ players spread a stereo sample: the width mixes
// the sides toward each other (0 mono, -100 swapped), the position then
// moves the pair on an equal-power law, level kept where it is centred.
void setUpSpread(const Voice& v, const ZoneStages& z, const float* noteOn, VoiceStages& stages)
{
    stages.spread = 0;
    const float widthDeparture = z.widthDeparture - (noteOn ? noteOn[kNoteOnWidth] : 0.0f);
    const float position = z.position + (noteOn ? noteOn[kNoteOnPosition] : 0.0f);
    const bool stereo = v.channels == 2 || v.splitStereo;
    if (!stereo || (widthDeparture == 0.0f && position == 0.0f))
        return;
    constexpr double kQuarter = 1.5707963267948966;
    const double width = std::clamp(100.0 - double(widthDeparture), -100.0, 100.0) / 100.0;
    const double w = (width + 1.0) * 0.5;
    const double across = std::cos(w * kQuarter), along = std::cos((1.0 - w) * kQuarter);
    const double place = (std::clamp(double(position), -100.0, 100.0) / 100.0 + 1.0) * 0.5;
    const double left = std::cos(place * kQuarter) * std::numbers::sqrt2;
    const double right = std::cos((1.0 - place) * kQuarter) * std::numbers::sqrt2;
    stages.leftFromLeft = float(left * along);
    stages.leftFromRight = float(left * across);
    stages.rightFromLeft = float(right * across);
    stages.rightFromRight = float(right * along);
    stages.spread = 1;
}

void setUpStages(const Engine& e, const Part& p, Voice& v, const Preset& preset, const Zone& zone, int velocity,
                 const float* noteOn, VoiceStages& stages)
{
    v.stages = nullptr;
    const ZoneStages* z = zoneStages(preset, zone);
    if (!z)
        return;
    stages.sections = 0;
    const double rate = e.sampleRate > 0 ? e.sampleRate : 44100.0;
    const int key = std::clamp(v.key + p.MidiTransp, 0, 127);
    for (const ZoneFilter& f : z->filters) {
        // The voice's own low-pass plays the first filter's low-pass.
        if (f.type == kFilterOff || f.type == kFilterLowPass2 || p.NoFilter)
            continue;
        const double cents = double(f.keyTrack) * (key - f.keyCenter) + double(f.velTrack) * std::clamp(velocity, 0, 127) / 127.0;
        appendFilter(stages, f, double(f.cutoff) * std::exp2(std::clamp(cents, -12000.0, 12000.0) / 1200.0), rate);
    }
    for (const ZoneEqBand& b : z->eq)
        if (b.on)
            appendBand(stages, b, velocity, rate);
    setUpSpread(v, *z, noteOn, stages);
    if (stages.sections > 0 || stages.spread)
        v.stages = &stages;
}

} // namespace tv
