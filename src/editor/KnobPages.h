// The knob pages of the selected part: which knob shows which part setting,
// where its pointer stands and how its value reads. The curves are the ones
// the knobs move along.
#pragma once

#include <string>

#include "engine/Part.h"

namespace tv {

enum KnobPage : int { kPageTuning = 0, kPageModulation = 1, kPageFilter = 2 };

struct KnobShown {
    const char* label = "";
    double position = 0; // 0..1
    std::string value;   // as shown under the knob
    bool userSet = true; // false: the instrument's own value
};

const char* knobPageName(int page);
int knobCount(int page);
KnobShown knobShown(int page, int index, const Part& part);
// The switch of the page: "Drum Mode", the LFO mode, "Filter: font" or
// "Filter: bypassed".
std::string pageButtonText(int page, const Part& part, bool& active);

// Seconds along the time curve, and back.
double timeFromPosition(double p);
double positionFromTime(double seconds);
// Hz along the cutoff curve, and back.
double cutoffFromPosition(double p);
double positionFromCutoff(double hz);

} // namespace tv
