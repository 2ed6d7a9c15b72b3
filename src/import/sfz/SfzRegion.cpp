/*
 * Turns the opcodes of an SFZ file's sections into the fields of one SfzRegion. Each opcode name
 * is looked up first among the plain names, then as a name ending in a number among the numbered
 * names, and last as an lfoN_/egN_ parameter; a name that none of these knows is counted in the
 * `ignored` map. The Entry found (an Op plus a `which` index) travels in an OpcodeCall through a
 * chain of apply functions, and each function claims only its own ops. Values are read leniently:
 * text that holds no number reads as 0, each field is clamped to its range, and MIDI values are
 * clamped to 0..127. applySfzRegion applies the global, master, group and region sections in that
 * order, so a later section's opcode overwrites an earlier one's.
 */
#include "import/sfz/SfzRegion.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <unordered_map>

#include "model/Instrument.h"

namespace tv {

namespace {

// Each Op is handled by exactly one apply function below. kOpXfinLocc through kOpXfoutHicc must
// stay consecutive and in this order, because applyControllerWindowOpcode subtracts kOpXfinLocc
// from the op to get the crossfade point 0..3.
enum Op : int {
    kOpSample,
    kOpLokey,
    kOpHikey,
    kOpKey,
    kOpKeycenter,
    kOpLovel,
    kOpHivel,
    kOpGroup,
    kOpOffBy,
    kOpOffMode,
    kOpOffTime,
    kOpPolyphony,
    kOpOffset,
    kOpEnd,
    kOpLoopStart,
    kOpLoopEnd,
    kOpLoopMode,
    kOpVolume,       // + which of the four
    kOpAmplitude,    // + which of the four
    kOpValue,        // + SfzValue
    kOpLocc,         // numbered
    kOpHicc,         // numbered
    kOpXfinLocc,     // numbered
    kOpXfinHicc,     // numbered
    kOpXfoutLocc,    // numbered
    kOpXfoutHicc,    // numbered
    kOpOnCc,         // numbered: a region a controller starts, not a note
    kOpLochanaft,
    kOpHichanaft,
    kOpLopolyaft,
    kOpHipolyaft,
    kOpTrigger,
    kOpLorand,
    kOpHirand,
    kOpSwLast,
    kOpSwDown,
    kOpSwLokey,
    kOpSwHikey,
    kOpSwDefault,
    kOpSeqLength,
    kOpSeqPosition,
    kOpKeyFade,      // + index
    kOpVelFade,      // + index
    kOpRoutingDepth,   // numbered, + modulator target
    kOpRoutingCurve,   // numbered, + modulator target
    kOpChanAftRouting, // + modulator target
    kOpPolyAftRouting, // + modulator target
    kOpXfCcCurve,
    kOpSwUp,
    kOpSwPrevious,
    kOpLoprog,
    kOpHiprog,
    kOpNotePolyphony,
    kOpNoteSelfMask,
    kOpRtDecay,
    kOpDelay,
    kOpDelayRandom,
    kOpOffsetRandom,
    kOpPitchRandom,
    kOpAmpRandom,
    kOpBendStep,
    kOpVelCurve, // numbered by velocity
    kOpFilter, // + 16 filter + field
    kOpEq,     // + 16 band + field
};

// Field numbers stay below 16 because an Entry's `which` packs the filter or band as a multiple of
// 16 plus the field, and the appliers split it again with / 16 and % 16.
enum FilterField : int { kFilType, kFilGain, kFilKeytrack, kFilKeycenter, kFilVeltrack, kFilCutoff, kFilResonance };
enum EqField : int { kEqFrequency, kEqBandwidth, kEqGain, kEqVelToFrequency, kEqVelToGain, kEqType };

// `op` picks the case in an apply function. `which` is read differently for each op: the header
// level 0..3 for volumes and amplitudes, an SfzValue index, a crossfade point, a routing target,
// or filter or band times 16 plus the field.
struct Entry {
    Op op;
    int which = 0;
};

// The table is built once, on the first call, by the lambda, and every later call returns the same
// map. Aliases share one Entry, so "offby" and "off_by", or "pitch" and "tune", write the same
// field, and whichever comes later in the file wins.
const std::unordered_map<std::string, Entry>& plainOpcodes()
{
    static const std::unordered_map<std::string, Entry> table = [] {
        std::unordered_map<std::string, Entry> t = {
            {"sample", {kOpSample}},
            {"lokey", {kOpLokey}},
            {"hikey", {kOpHikey}},
            {"key", {kOpKey}},
            {"pitch_keycenter", {kOpKeycenter}},
            {"lovel", {kOpLovel}},
            {"hivel", {kOpHivel}},
            {"group", {kOpGroup}},
            {"polyphony_group", {kOpGroup}},
            {"off_by", {kOpOffBy}},
            {"offby", {kOpOffBy}},
            {"off_mode", {kOpOffMode}},
            {"off_time", {kOpOffTime}},
            {"polyphony", {kOpPolyphony}},
            {"offset", {kOpOffset}},
            {"end", {kOpEnd}},
            {"loop_start", {kOpLoopStart}},
            {"loopstart", {kOpLoopStart}},
            {"loop_end", {kOpLoopEnd}},
            {"loopend", {kOpLoopEnd}},
            {"loop_mode", {kOpLoopMode}},
            {"loopmode", {kOpLoopMode}},
            {"volume", {kOpVolume, 0}},
            {"group_volume", {kOpVolume, 1}},
            {"master_volume", {kOpVolume, 2}},
            {"global_volume", {kOpVolume, 3}},
            {"amplitude", {kOpAmplitude, 0}},
            {"group_amplitude", {kOpAmplitude, 1}},
            {"master_amplitude", {kOpAmplitude, 2}},
            {"global_amplitude", {kOpAmplitude, 3}},
            {"tune", {kOpValue, kSfzTune}},
            {"sustain_cc", {kOpValue, kSfzSustainCc}},
            {"sustain_lo", {kOpValue, kSfzSustainLo}},
            {"ampeg_dynamic", {kOpValue, kSfzAmpDynamic}},
            {"ampeg_attack_shape", {kOpValue, kSfzAmpAttackShape}},
            {"ampeg_decay_shape", {kOpValue, kSfzAmpDecayShape}},
            {"ampeg_release_shape", {kOpValue, kSfzAmpReleaseShape}},
            {"pitch", {kOpValue, kSfzTune}},
            {"transpose", {kOpValue, kSfzTranspose}},
            {"pitch_keytrack", {kOpValue, kSfzKeytrack}},
            {"pan", {kOpValue, kSfzPan}},
            {"cutoff", {kOpValue, kSfzCutoff}},
            {"resonance", {kOpValue, kSfzResonance}},
            {"ampeg_delay", {kOpValue, kSfzAmpDelay}},
            {"amp_delay", {kOpValue, kSfzAmpDelay}},
            {"ampeg_attack", {kOpValue, kSfzAmpAttack}},
            {"amp_attack", {kOpValue, kSfzAmpAttack}},
            {"ampeg_hold", {kOpValue, kSfzAmpHold}},
            {"amp_hold", {kOpValue, kSfzAmpHold}},
            {"ampeg_decay", {kOpValue, kSfzAmpDecay}},
            {"amp_decay", {kOpValue, kSfzAmpDecay}},
            {"ampeg_sustain", {kOpValue, kSfzAmpSustain}},
            {"amp_sustain", {kOpValue, kSfzAmpSustain}},
            {"ampeg_release", {kOpValue, kSfzAmpRelease}},
            {"amp_release", {kOpValue, kSfzAmpRelease}},
            {"amp_veltrack", {kOpValue, kSfzAmpVeltrack}},
            {"ampeg_vel2attack", {kOpValue, kSfzAmpVelAttack}},
            {"ampeg_vel2hold", {kOpValue, kSfzAmpVelHold}},
            {"ampeg_vel2decay", {kOpValue, kSfzAmpVelDecay}},
            {"ampeg_vel2sustain", {kOpValue, kSfzAmpVelSustain}},
            {"ampeg_vel2release", {kOpValue, kSfzAmpVelRelease}},
            {"ampeg_start", {kOpValue, kSfzAmpStart}},
            {"width", {kOpValue, kSfzWidth}},
            {"position", {kOpValue, kSfzPosition}},
            {"bend_up", {kOpValue, kSfzBendUp}},
            {"bendup", {kOpValue, kSfzBendUp}},
            {"bend_down", {kOpValue, kSfzBendDown}},
            {"benddown", {kOpValue, kSfzBendDown}},
            {"pitcheg_delay", {kOpValue, kSfzPitchEgDelay}},
            {"fileg_delay", {kOpValue, kSfzModDelay}},
            {"pitcheg_attack", {kOpValue, kSfzPitchEgAttack}},
            {"fileg_attack", {kOpValue, kSfzModAttack}},
            {"pitcheg_hold", {kOpValue, kSfzPitchEgHold}},
            {"fileg_hold", {kOpValue, kSfzModHold}},
            {"pitcheg_decay", {kOpValue, kSfzPitchEgDecay}},
            {"fileg_decay", {kOpValue, kSfzModDecay}},
            {"pitcheg_sustain", {kOpValue, kSfzPitchEgSustain}},
            {"fileg_sustain", {kOpValue, kSfzModSustain}},
            {"pitcheg_release", {kOpValue, kSfzPitchEgRelease}},
            {"fileg_release", {kOpValue, kSfzModRelease}},
            {"pitcheg_depth", {kOpValue, kSfzPitchEgDepth}},
            {"pitcheg_vel2depth", {kOpValue, kSfzPitchEgVelDepth}},
            {"fileg_depth", {kOpValue, kSfzFilEgDepth}},
            {"pitchlfo_delay", {kOpValue, kSfzVibDelay}},
            {"pitchlfo_freq", {kOpValue, kSfzVibFreq}},
            {"pitchlfo_depth", {kOpValue, kSfzVibDepth}},
            {"fillfo_delay", {kOpValue, kSfzModLfoDelay}},
            {"amplfo_delay", {kOpValue, kSfzAmpLfoDelay}},
            {"pitchlfo_fade", {kOpValue, kSfzVibFade}},
            {"fillfo_fade", {kOpValue, kSfzModLfoFade}},
            {"amplfo_fade", {kOpValue, kSfzAmpLfoFade}},
            {"fillfo_freq", {kOpValue, kSfzModLfoFreq}},
            {"amplfo_freq", {kOpValue, kSfzAmpLfoFreq}},
            {"fillfo_depth", {kOpValue, kSfzFilLfoDepth}},
            {"amplfo_depth", {kOpValue, kSfzAmpLfoDepth}},
            {"effect1", {kOpValue, kSfzReverb}},
            {"effect2", {kOpValue, kSfzChorus}},
            {"lochanaft", {kOpLochanaft}},
            {"hichanaft", {kOpHichanaft}},
            {"lopolyaft", {kOpLopolyaft}},
            {"hipolyaft", {kOpHipolyaft}},
            {"trigger", {kOpTrigger}},
            {"lorand", {kOpLorand}},
            {"hirand", {kOpHirand}},
            {"sw_last", {kOpSwLast}},
            {"sw_down", {kOpSwDown}},
            {"sw_lokey", {kOpSwLokey}},
            {"sw_hikey", {kOpSwHikey}},
            {"sw_default", {kOpSwDefault}},
            {"seq_length", {kOpSeqLength}},
            {"seq_position", {kOpSeqPosition}},
            {"xfin_lokey", {kOpKeyFade, 0}},
            {"xfin_hikey", {kOpKeyFade, 1}},
            {"xfout_lokey", {kOpKeyFade, 2}},
            {"xfout_hikey", {kOpKeyFade, 3}},
            {"xfin_lovel", {kOpVelFade, 0}},
            {"xfin_hivel", {kOpVelFade, 1}},
            {"xfout_lovel", {kOpVelFade, 2}},
            {"xfout_hivel", {kOpVelFade, 3}},
            {"cutoff_chanaft", {kOpChanAftRouting, 8}},
            {"cutoff_polyaft", {kOpPolyAftRouting, 8}},
            {"xf_cccurve", {kOpXfCcCurve}},
            {"sw_up", {kOpSwUp}},
            {"sw_previous", {kOpSwPrevious}},
            {"loprog", {kOpLoprog}},
            {"hiprog", {kOpHiprog}},
            {"note_polyphony", {kOpNotePolyphony}},
            {"note_selfmask", {kOpNoteSelfMask}},
            {"rt_decay", {kOpRtDecay}},
            {"delay", {kOpDelay}},
            {"delay_random", {kOpDelayRandom}},
            {"offset_random", {kOpOffsetRandom}},
            {"pitch_random", {kOpPitchRandom}},
            {"amp_random", {kOpAmpRandom}},
            {"bend_step", {kOpBendStep}},
        };
        // The first filter answers to fil_ and fil1_, the second to fil2_.
        const struct {
            // The filter suffixes are expanded into three spellings each; cutoff and resonance are
            // not in this list and are mapped separately below.
            const char* suffix;
            int field;
        } filterFields[] = {{"type", kFilType},       {"gain", kFilGain},         {"keytrack", kFilKeytrack},
                            {"keycenter", kFilKeycenter}, {"veltrack", kFilVeltrack}};
        // For example, "fil2_keytrack" gets which = 16 + kFilKeytrack, so applyFilterOpcode writes
        // filters[1].keytrack. Both "fil_type" and "fil1_type" get plain kFilType, which means
        // filter 0.
        for (const auto& f : filterFields) {
            t[std::string("fil_") + f.suffix] = {kOpFilter, f.field};
            t[std::string("fil1_") + f.suffix] = {kOpFilter, f.field};
            t[std::string("fil2_") + f.suffix] = {kOpFilter, 16 + f.field};
        }
        // The first filter's cutoff and resonance live among the plain values (kSfzCutoff,
        // kSfzResonance), while the second filter's are stored in filters[1] through kOpFilter.
        t["filtype"] = {kOpFilter, kFilType};
        t["cutoff1"] = {kOpValue, kSfzCutoff};
        t["resonance1"] = {kOpValue, kSfzResonance};
        t["cutoff2"] = {kOpFilter, 16 + kFilCutoff};
        t["resonance2"] = {kOpFilter, 16 + kFilResonance};
        const struct {
            const char* suffix;
            int field;
        } eqFields[] = {{"freq", kEqFrequency},          {"bw", kEqBandwidth},           {"gain", kEqGain},
                        {"vel2freq", kEqVelToFrequency}, {"veltofreq", kEqVelToFrequency}, {"vel2gain", kEqVelToGain},
                        {"veltogain", kEqVelToGain},     {"type", kEqType}};
        // Bands are written from 1 in the names and counted from 0 in `which`. For example,
        // "eq2_gain" gets 16 * 1 + kEqGain, so applyEqOpcode picks eq[1] and the gain field.
        for (int band = 0; band < kZoneEqBands; ++band)
            for (const auto& f : eqFields)
                t["eq" + std::to_string(band + 1) + "_" + f.suffix] = {kOpEq, 16 * band + f.field};
        return t;
    }();
    return table;
}

// The controller routings: each family's depth and curve opcodes, in every
// spelling SFZ players read, and the target they aim at.
void addRoutingOpcodes(std::unordered_map<std::string, Entry>& table)
{
    // A family's target is the routing target that all its spellings aim at. Each spelling is
    // entered as "_oncc" and "_cc" for a depth and as "_curvecc" for a curve, without a number:
    // findNumbered strips the trailing controller number before the lookup.
    struct Family {
        int target;
        std::initializer_list<const char*> names;
    };
    static const Family families[] = {
        {48, {"volume", "gain"}},
        {kTargetAmplitude, {"amplitude"}},
        {17, {"pan"}},
        {52, {"tune", "pitch"}},
        {kTargetOffset, {"offset"}},
        {8, {"cutoff", "cutoff1"}},
        {9, {"resonance", "resonance1"}},
        {kTargetAmpVeltrack, {"amp_veltrack"}},
        {kTargetWidth, {"width"}},
        {kTargetPosition, {"position"}},
    };
    // For example, "volume_oncc7=6" is looked up as "volume_oncc" with number 7, and
    // applyRoutingOpcode then sets to 6 the depth of the routing from source 7 | 0x80 to target
    // 48.
    for (const Family& f : families)
        for (const char* name : f.names) {
            const std::string n = name;
            table[n + "_oncc"] = {kOpRoutingDepth, f.target};
            table[n + "_cc"] = {kOpRoutingDepth, f.target};
            table[n + "_curvecc"] = {kOpRoutingCurve, f.target};
        }
    struct Stage {
        const char* name;
        int amp, fil;
    };
    static const Stage stages[] = {
        {"attack", kTargetAmpAttack, kTargetFilAttack},    {"hold", kTargetAmpHold, kTargetFilHold},
        {"decay", kTargetAmpDecay, kTargetFilDecay},       {"release", kTargetAmpRelease, kTargetFilRelease},
        {"sustain", kTargetAmpSustain, kTargetFilSustain},
    };
    // Each stage is entered for the amplitude envelope and for the filter envelope. The short
    // depth spelling here has no underscore before "cc", as in "ampeg_attackcc1", beside
    // "ampeg_attack_oncc1".
    for (const Stage& st : stages)
        for (const auto& [eg, target] : {std::pair<std::string, int>{"ampeg_", st.amp}, {"fileg_", st.fil}}) {
            const std::string n = eg + st.name;
            table[n + "_oncc"] = {kOpRoutingDepth, target};
            table[n + "cc"] = {kOpRoutingDepth, target};
            table[n + "_curvecc"] = {kOpRoutingCurve, target};
        }
}

// A filter type's name as SFZ 1 and 2 spell it; -1 for one not played.
int filterType(const std::string& v, int filter)
{
    // A name not in this map yields -1. applyFilterOpcode then notes "fil_type=<name>" as ignored
    // and leaves the filter's type as it was.
    static const std::unordered_map<std::string, int> names = {
        {"lpf_1p", kFilterLowPass1},    {"hpf_1p", kFilterHighPass1},   {"lpf_2p", kFilterLowPass2},
        {"hpf_2p", kFilterHighPass2},   {"bpf_2p", kFilterBandPass2},   {"brf_2p", kFilterBandReject2},
        {"lpf_4p", kFilterLowPass4},    {"hpf_4p", kFilterHighPass4},   {"lpf_6p", kFilterLowPass6},
        {"hpf_6p", kFilterHighPass6},   {"bpf_1p", kFilterBandPass1},   {"brf_1p", kFilterBandReject1},
        {"apf_1p", kFilterAllPass1},    {"pkf_2p", kFilterPeak},        {"peq", kFilterPeak},
        {"lsh", kFilterLowShelf},       {"hsh", kFilterHighShelf},
    };
    const auto found = names.find(v);
    if (found == names.end())
        return -1;
    // Only the first filter is the voice's own low-pass.
    return found->second == kFilterLowPass2 && filter > 0 ? kFilterChainLowPass2 : found->second;
}

// Opcodes that end in a controller number.
const std::unordered_map<std::string, Entry>& numberedOpcodes()
{
    // The keys are names with their trailing digits removed. "amp_velcurve_" keeps its underscore,
    // so "amp_velcurve_64" splits into that key and the number 64. The routing names are added to
    // this same map while it is first built.
    static const std::unordered_map<std::string, Entry> table = [] {
        std::unordered_map<std::string, Entry> t = {
            {"locc", {kOpLocc}},           {"hicc", {kOpHicc}},
            {"xfin_locc", {kOpXfinLocc}},  {"xfin_hicc", {kOpXfinHicc}},
            {"xfout_locc", {kOpXfoutLocc}}, {"xfout_hicc", {kOpXfoutHicc}},
            {"on_locc", {kOpOnCc, 0}},     {"on_hicc", {kOpOnCc, 1}},
            {"start_locc", {kOpOnCc, 0}},  {"start_hicc", {kOpOnCc, 1}},
            {"amp_velcurve_", {kOpVelCurve}},
        };
        addRoutingOpcodes(t);
        return t;
    }();
    return table;
}

// Opcodes read into the zone and kept (exported banks carry them) that a
// voice of an SFZ zone does not play yet: the amplitude and filter
// envelopes' delays. They are noted as ignored, so a user hears of them, and
// are not listed as followed. Told by their entry, not their name: this runs
// for every opcode of every region.
bool readButNotHeard(const Entry& entry)
{
    // Such entries are still applied to the region by applySfzOpcode. This check only decides the
    // note and whether sfzHonouredOpcodes lists the name.
    return entry.op == kOpValue && (entry.which == kSfzAmpDelay || entry.which == kSfzModDelay);
}

// strtod reads the longest leading number and ignores the rest, so "12dB" reads as 12. Text with
// no number reads as 0, and infinities and NaN are turned into 0 so that the clamps after this
// call always get a finite value.
double number(const std::string& value)
{
    char* end = nullptr;
    const double v = std::strtod(value.c_str(), &end);
    return std::isfinite(v) ? v : 0.0;
}

// The value is clamped to ±1e15 so that the cast cannot overflow int64_t, and the cast truncates
// toward zero: "3.9" gives 3 and "-3.9" gives -3.
int64_t integer(const std::string& value)
{
    const double v = number(value);
    return int64_t(std::clamp(v, -1e15, 1e15));
}

// Values below 0 become 0 and values above 127 become 127, so for example -5 gives 0 and 300 gives
// 127.
uint8_t midi(int64_t v)
{
    return uint8_t(std::clamp<int64_t>(v, 0, 127));
}

// The region's routing from `source` to `target`, made on first use; null
// past the bound a hostile file could otherwise grow.
SfzCcRouting* routing(SfzRegion& r, int target, int source)
{
    // An existing pair is reused, so a depth opcode and a curve opcode for the same source and
    // target fill one routing whatever order they come in.
    for (SfzCcRouting& x : r.routings)
        if (x.target == target && x.source == source)
            return &x;
    // Once the vector has kSfzMaxRoutings entries, only pairs already present are still found; a
    // new pair returns null and its opcode is dropped by the caller.
    if (r.routings.size() >= size_t(kSfzMaxRoutings))
        return nullptr;
    // The pointer returned points into the vector, so the caller must use it before the next call
    // to this function can grow the vector.
    SfzCcRouting& x = r.routings.emplace_back();
    x.target = uint16_t(target);
    x.source = uint16_t(source);
    return &x;
}

// SFZ 2's free LFOs and envelopes: lfoN_param and egN_param, N from 1 (files
// write it with leading zeros as often as not), an envelope's point
// parameters ending in the point's number. False for any other name, or
// for a number or a parameter not read.
bool applyFlexOpcode(SfzRegion& r, const std::string& name, const std::string& value)
{
    // The name must start with "lfo" or "eg". After the prefix come 1 to 4 digits and then an
    // underscore, or the name is refused.
    const bool lfo = name.rfind("lfo", 0) == 0;
    if (!lfo && name.rfind("eg", 0) != 0)
        return false;
    size_t at = lfo ? 3 : 2;
    const size_t digits = at;
    // For example, "lfo02_freq": the digits start at 3, the loop reads "02" and stops at 5, where
    // name[5] is '_'.
    while (at < name.size() && at - digits < 4 && name[at] >= '0' && name[at] <= '9')
        ++at;
    if (at == digits || at >= name.size() || name[at] != '_')
        return false;
    // atoi stops at the underscore, so "02_freq" gives 2. Leading zeros therefore change nothing,
    // and a number outside 1..kSfzFlexNumbers is refused.
    const int which = std::atoi(name.c_str() + digits);
    if (which < 1 || which > kSfzFlexNumbers)
        return false;
    std::string param = name.substr(at + 1);
    // A trailing number: an envelope's point, or the first filter.
    int index = -1;
    // Up to three trailing digits are split off the parameter. For example, "time3" gives param
    // "time" and index 3. The test end > 0 keeps a parameter made only of digits whole.
    size_t end = param.size();
    while (end > 0 && param[end - 1] >= '0' && param[end - 1] <= '9' && param.size() - end < 3)
        --end;
    if (end < param.size() && end > 0) {
        index = std::atoi(param.c_str() + end);
        param.resize(end);
    }
    // The number in the name is counted from 1, and the arrays are indexed from 0.
    FlexSource& f = lfo ? r.flexLfo[which - 1] : r.flexEg[which - 1];
    // The value is clamped to ±1e6 first, so each parameter's own clamp below works on a finite
    // float.
    const float v = float(std::clamp(number(value), -1e6, 1e6));
    const bool filter = param == "cutoff" || param == "resonance";
    // Numbered: the first filter (the one there is), lfoN_wave1 the LFO's
    // first (and only) wave, an envelope's points.
    const bool point = !lfo && (param == "time" || param == "level" || param == "shape");
    // An envelope point must carry an index from 0 up to, but not including, kMaxFlexPoints. Any
    // other parameter may carry no index, or only index 1, and only if it is cutoff, resonance or
    // wave. So "lfo1_cutoff2" returns false and is counted as ignored by applySfzOpcode.
    if (point ? index < 0 || index >= kMaxFlexPoints
              : index >= 0 && !((filter || param == "wave") && index == 1))
        return false;
    // Amplitude and pan are divided by 100, so amplitude 50 is stored as 0.5 and pan -100 as -1.
    // Phase keeps only the fractional part: 1.25 gives 0.25 and -0.25 gives 0.75. A wave outside
    // 0..kFlexWaves-1 matches no branch and reaches the final return false.
    if (param == "pitch")
        f.depth[kFlexPitch] = std::clamp(v, -12000.0f, 12000.0f);
    else if (param == "volume")
        f.depth[kFlexVolume] = std::clamp(v, -144.0f, 48.0f);
    else if (param == "amplitude")
        f.depth[kFlexAmplitude] = std::clamp(v, 0.0f, 10000.0f) / 100.0f;
    else if (param == "cutoff")
        f.depth[kFlexCutoff] = std::clamp(v, -12000.0f, 12000.0f);
    else if (param == "pan")
        f.depth[kFlexPan] = std::clamp(v, -200.0f, 200.0f) / 100.0f;
    else if (param == "resonance")
        f.depth[kFlexResonance] = std::clamp(v, -96.0f, 96.0f);
    else if (lfo && param == "freq")
        f.freq = std::clamp(v, 0.0f, 100.0f);
    else if (lfo && param == "delay")
        f.delay = std::clamp(v, 0.0f, 100.0f);
    else if (lfo && param == "fade")
        f.fade = std::clamp(v, 0.0f, 100.0f);
    else if (lfo && param == "phase")
        f.phase = v - std::floor(v);
    else if (lfo && param == "wave" && v >= 0 && v < float(int(kFlexWaves)))
        f.wave = uint8_t(v);
    else if (!lfo && param == "sustain")
        f.sustain = uint8_t(std::clamp(v, 0.0f, 100.0f));
    else if (!lfo && param == "ampeg")
        f.amplitudeEnvelope = v != 0 ? 1 : 0;
    else if (point) {
        (param == "time" ? f.time : param == "level" ? f.level : f.shape)[index] =
            param == "time" ? std::clamp(v, 0.0f, 100.0f) : param == "level" ? std::clamp(v, -1.0f, 1.0f)
                                                                            : std::clamp(v, -100.0f, 100.0f);
        // The count is the highest point index set plus one, so setting only point 3 gives 4
        // points.
        f.points = uint8_t(std::max<int>(f.points, index + 1));
    } else
        return false;
    // The kind and the bit that marks this LFO or envelope as set are written only when a
    // parameter was accepted. Bit which-1 marks number `which`.
    f.kind = lfo ? kFlexLfo : kFlexEnvelope;
    (lfo ? r.flexLfoSet : r.flexEgSet) |= uint8_t(1u << (which - 1));
    return true;
}

// One opcode on its way into a region: the entry its name found, the number
// the name ends in (-1 for none) and, for a routing numbered past the MIDI
// controllers, the engine source it reads (-1 for none).
struct OpcodeCall {
    // `op` and `ignored` are references into the caller's data and are valid only during one
    // applySfzOpcode call. `number` stays -1 for plain opcodes.
    const SfzOpcode& op;
    Entry entry{};
    int number = -1;
    int extendedSource = -1;
    int keyOffset = 0;
    std::map<std::string, int>& ignored;

    // Adds the offset to the key, which may be given as a note name or a number. Hikey and key do
    // not use this helper, because they need the raw value to tell a negative key.
    int key() const { return sfzKeyValue(op.value) + keyOffset; }
};

// The opcode's name without its trailing number found among the numbered
// opcodes; false for a name that ends in no number or is not one of them.
bool findNumbered(OpcodeCall& c)
{
    // All trailing digits are stripped, and only names ending in 1 to 6 digits are looked up. For
    // example, "volume_oncc7" becomes "volume_oncc" with number 7. A name made only of digits
    // looks up the empty string and is not found.
    const std::string& name = c.op.name;
    size_t digits = name.size();
    while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9')
        --digits;
    const auto& numbered = numberedOpcodes();
    const auto found =
        digits < name.size() && name.size() - digits <= 6 ? numbered.find(name.substr(0, digits)) : numbered.end();
    if (found == numbered.end())
        return false;
    c.entry = found->second;
    c.number = std::atoi(name.c_str() + digits);
    // Past the MIDI controllers, SFZ players number what else a routing
    // may read: the channel and poly pressure, the note's velocity and
    // its key. A routing reads them as the engine's own sources.
    if (c.number > 127 && (c.entry.op == kOpRoutingDepth || c.entry.op == kOpRoutingCurve))
        c.extendedSource = c.number == 129 ? 13 : c.number == 130 ? 10 : c.number == 131 ? 2 : c.number == 133 ? 3 : -1;
    return true;
}

// Key and velocity ranges, the root key and the key and velocity crossfades.
bool applyRangeOpcode(SfzRegion& r, const OpcodeCall& c)
{
    // Each case returns true once it has taken its op, so the chain in applySfzOpcode stops at the
    // first function that claims it.
    const std::string& v = c.op.value;
    switch (c.entry.op) {
    case kOpLokey: r.lokey = midi(c.key()); return true;
    case kOpHikey: {
        const int k = sfzKeyValue(v);
        // A negative key, such as "-1", marks the region keyless, while midi clamps the stored key
        // to 0. With key=60 and keyOffset 12 the stored key is 72.
        r.keyless = k < 0;
        r.hikey = midi(k + c.keyOffset);
        return true;
    }
    case kOpKey: {
        const int k = sfzKeyValue(v);
        r.keyless = k < 0;
        // "key" also sets the root key, so a pitch_keycenter later in the same or a later section
        // overrides it.
        r.lokey = r.hikey = r.keycenter = midi(k + c.keyOffset);
        return true;
    }
    // v[0] | 0x20 lowers the case of a letter, so "sample", "Sample" or any value starting with s
    // is noted as ignored and leaves keycenter unchanged.
    case kOpKeycenter:
        // "sample" asks for the file's own root key, which is not read.
        if (!v.empty() && (v[0] | 0x20) == 's')
            countIgnored(c.ignored, "pitch_keycenter=sample");
        else
            r.keycenter = midi(c.key());
        return true;
    case kOpLovel: r.lovel = midi(integer(v)); return true;
    case kOpHivel: r.hivel = midi(integer(v)); return true;
    // Key crossfade points take note names through key(), while velocity crossfade points take
    // plain numbers.
    case kOpKeyFade: r.keyFade[c.entry.which] = midi(c.key()); return true;
    case kOpVelFade: r.velFade[c.entry.which] = midi(integer(v)); return true;
    default: return false;
    }
}

// The controller and pressure windows a region plays in, their crossfades,
// and the controller that starts a region instead of a note.
bool applyControllerWindowOpcode(SfzRegion& r, const OpcodeCall& c)
{
    // n is at most 127 here for every op except kOpOnCc. applySfzOpcode returns early for larger
    // numbers unless the op is kOpOnCc or has an extended source, and only routing ops get an
    // extended source.
    const std::string& v = c.op.value;
    const int n = c.number;
    switch (c.entry.op) {
    case kOpLocc:
        r.cc[n].low = midi(integer(v));
        r.cc[n].set = 1;
        return true;
    case kOpHicc:
        r.cc[n].high = midi(integer(v));
        r.cc[n].set = 1;
        return true;
    case kOpXfinLocc:
    case kOpXfinHicc:
    case kOpXfoutLocc:
    case kOpXfoutHicc: {
        // The enum order gives xfin_locc 0, xfin_hicc 1, xfout_locc 2 and xfout_hicc 3. Bit 1
        // marks a fade-in and bit 2 a fade-out. For example, xfout_hicc64=100 sets ccFade[64][3]
        // to 100 and ORs 2 into ccFadeSet[64].
        const int point = c.entry.op - kOpXfinLocc;
        r.ccFade[n][point] = midi(integer(v));
        r.ccFadeSet[n] |= point < 2 ? 1 : 2;
        return true;
    }
    case kOpXfCcCurve:
        // "gain" sets the flag and "power" clears it. Any other value is noted, with at most 16
        // characters kept, and leaves the flag as it was.
        if (v == "gain" || v == "power")
            r.ccFadeGain = v == "gain";
        else
            countIgnored(c.ignored, "xf_cccurve=" + v.substr(0, 16));
        return true;
    case kOpOnCc:
        // The region is marked as started by a controller even when that controller number is past
        // 127.
        r.ccTriggered = true;
        if (n > 127) {
            // Controllers past the MIDI ones start nothing here.
            countIgnored(c.ignored, c.op.name);
            return true;
        }
        // Naming a different controller resets the window to the full range 0..127 before one end
        // is set. For example, on_locc64=10 followed by on_hicc65=90 leaves controller 65 with a
        // window of 0..90.
        if (r.onCc != n) {
            // One controller starts a region; the last one named.
            r.onCc = n;
            r.onCcLow = 0;
            r.onCcHigh = 127;
        }
        (c.entry.which == 0 ? r.onCcLow : r.onCcHigh) = midi(integer(v));
        return true;
    case kOpLochanaft:
        r.channelPressure.low = midi(integer(v));
        r.channelPressure.set = 1;
        return true;
    case kOpHichanaft:
        r.channelPressure.high = midi(integer(v));
        r.channelPressure.set = 1;
        return true;
    case kOpLopolyaft:
        r.polyPressure.low = midi(integer(v));
        r.polyPressure.set = 1;
        return true;
    case kOpHipolyaft:
        r.polyPressure.high = midi(integer(v));
        r.polyPressure.set = 1;
        return true;
    default: return false;
    }
}

// What else decides whether a region plays: the trigger, the random range,
// key switches, the program and the round-robin sequence.
bool applyTriggerOpcode(SfzRegion& r, const OpcodeCall& c)
{
    const std::string& v = c.op.value;
    switch (c.entry.op) {
    // "attack" clears both release flags. "first" and "legato" set only the legato flag and leave
    // the release flags as they are. Any other value is noted.
    case kOpTrigger:
        if (v == "attack")
            r.release = r.releaseKey = false;
        else if (v == "release" || v == "release_key") {
            r.release = true;
            r.releaseKey = v == "release_key";
        }
        else if (v == "first" || v == "legato")
            r.legato = v == "legato" ? 1 : 0;
        else
            countIgnored(c.ignored, "trigger=" + v.substr(0, 16));
        return true;
    // The random range is a fraction from 0 to 1. Values outside it are clamped rather than
    // refused.
    case kOpLorand: r.lorand = float(std::clamp(number(v), 0.0, 1.0)); return true;
    case kOpHirand: r.hirand = float(std::clamp(number(v), 0.0, 1.0)); return true;
    case kOpSwLast: r.swLast = midi(c.key()); return true;
    case kOpSwDown: r.swDown = midi(c.key()); return true;
    case kOpSwUp: r.swUp = midi(c.key()); return true;
    case kOpSwPrevious: r.swPrevious = midi(c.key()); return true;
    case kOpSwLokey: r.swLokey = midi(c.key()); return true;
    case kOpSwHikey: r.swHikey = midi(c.key()); return true;
    case kOpSwDefault: r.swDefault = midi(c.key()); return true;
    case kOpLoprog: r.loprog = midi(integer(v)); return true;
    case kOpHiprog: r.hiprog = midi(integer(v)); return true;
    // Sequence length and position are clamped to 1..100, so 0 or a negative value becomes 1.
    case kOpSeqLength: r.seqLength = int(std::clamp<int64_t>(integer(v), 1, 100)); return true;
    case kOpSeqPosition: r.seqPosition = int(std::clamp<int64_t>(integer(v), 1, 100)); return true;
    default: return false;
    }
}

// The sample, where it starts, ends and loops, and how late it starts.
bool applySampleOpcode(SfzRegion& r, const OpcodeCall& c)
{
    const std::string& v = c.op.value;
    switch (c.entry.op) {
    // The sample path is stored exactly as written, without any resolving here.
    case kOpSample: r.sample = v; return true;
    case kOpOffset:
        // The offset may be negative here. The Set flags record that an opcode was actually given,
        // which a value of 0 alone could not show.
        r.offset = integer(v);
        r.offsetSet = true;
        return true;
    case kOpOffsetRandom: r.offsetRandom = std::clamp<int64_t>(integer(v), 0, int64_t(1) << 31); return true;
    case kOpEnd:
        r.end = integer(v);
        r.endSet = true;
        return true;
    case kOpLoopStart:
        r.loopStart = integer(v);
        r.loopStartSet = true;
        return true;
    case kOpLoopEnd:
        r.loopEnd = integer(v);
        r.loopEndSet = true;
        return true;
    // The modes are stored as 1 to 4. An unknown mode leaves loopMode unchanged and, unlike the
    // other unknown values in this file, is not noted.
    case kOpLoopMode:
        if (v == "no_loop")
            r.loopMode = 1;
        else if (v == "one_shot")
            r.loopMode = 2;
        else if (v == "loop_continuous" || v == "loopcontinuous")
            r.loopMode = 3;
        else if (v == "loop_sustain" || v == "loopsustain")
            r.loopMode = 4;
        return true;
    case kOpDelay: r.delay = float(std::clamp(number(v), 0.0, 100.0)); return true;
    case kOpDelayRandom: r.delayRandom = float(std::clamp(number(v), 0.0, 100.0)); return true;
    default: return false;
    }
}

// Which voices a region's notes stop, how they stop, and how many may sound.
bool applyPolyphonyOpcode(SfzRegion& r, const OpcodeCall& c)
{
    const std::string& v = c.op.value;
    switch (c.entry.op) {
    // "polyphony_group" reaches this case as well, through its alias in the plain table.
    case kOpGroup: r.group = integer(v); return true;
    case kOpOffBy:
        r.offBy = integer(v);
        r.offBySet = true;
        return true;
    // "normal" gives 1, "time" gives 2, and any other value gives 0.
    case kOpOffMode: r.offMode = v == "normal" ? 1 : v == "time" ? 2 : 0; return true;
    case kOpOffTime:
        r.offTime = float(std::clamp(number(v), 0.0, 100.0));
        // off_time also forces the time mode, so it overrides an earlier off_mode=normal, while an
        // off_mode given after it wins instead.
        r.offMode = 2;
        return true;
    case kOpPolyphony: r.polyphony = int(std::clamp<int64_t>(integer(v), 0, 256)); return true;
    case kOpNotePolyphony: r.notePolyphony = int(std::clamp<int64_t>(integer(v), 0, 256)); return true;
    // Every value except exactly "off" turns the self mask on.
    case kOpNoteSelfMask: r.noteSelfMask = v != "off"; return true;
    default: return false;
    }
}

// Level, pitch and the envelopes' and LFOs' values: the plain numbers, the
// volumes and amplitudes of each header level, the velocity curve, and the
// random and step amounts.
bool applySoundOpcode(SfzRegion& r, const OpcodeCall& c)
{
    const std::string& v = c.op.value;
    switch (c.entry.op) {
    case kOpValue:
        // The Set flag lets later code tell an explicit 0 from a value that was never given.
        r.value[c.entry.which] = float(std::clamp(number(v), -1e9, 1e9));
        r.valueSet[c.entry.which] = true;
        return true;
    case kOpVolume:
        // `which` picks the header level 0..3. Both volume and amplitude opcodes raise the same
        // volumeSet flag.
        r.volume[c.entry.which] = std::clamp(number(v), -144.0, 48.0);
        r.volumeSet = true;
        return true;
    case kOpAmplitude:
        r.amplitude[c.entry.which] = std::clamp(number(v), 0.0, 1000.0);
        r.volumeSet = true;
        return true;
    case kOpVelCurve:
        // The index is the velocity from the name, for example 64 in "amp_velcurve_64". It is at
        // most 127, because applySfzOpcode drops larger numbers for this op.
        r.velCurve[c.number] = float(std::clamp(number(v), 0.0, 1.0));
        r.velCurveSet = true;
        return true;
    case kOpRtDecay: r.rtDecay = float(std::clamp(number(v), 0.0, 200.0)); return true;
    case kOpPitchRandom: r.pitchRandom = float(std::clamp(number(v), 0.0, 12000.0)); return true;
    case kOpAmpRandom: r.ampRandom = float(std::clamp(number(v), 0.0, 24.0)); return true;
    case kOpBendStep: r.bendStep = float(std::clamp(number(v), 1.0, 1200.0)); return true;
    default: return false;
    }
}

// A field of one of the two filters; `which` holds the filter times 16 plus
// the field.
bool applyFilterOpcode(SfzRegion& r, const OpcodeCall& c)
{
    // The filter index comes from which / 16 and the field from which % 16, as packed in
    // plainOpcodes.
    if (c.entry.op != kOpFilter)
        return false;
    const std::string& v = c.op.value;
    const int which = c.entry.which;
    SfzFilterOps& f = r.filters[which / 16];
    // The filter is marked as set before the value is checked, so even an unknown type marks it.
    f.set = true;
    switch (which % 16) {
    case kFilType: {
        // For example, fil2_type=lpf_2p reaches this with filter 1 and is stored as
        // kFilterChainLowPass2, while the same value for filter 0 stays kFilterLowPass2.
        const int type = filterType(v, which / 16);
        if (type < 0)
            countIgnored(c.ignored, "fil_type=" + v.substr(0, 16));
        else
            f.type = type;
        break;
    }
    case kFilGain: f.gain = float(std::clamp(number(v), -96.0, 96.0)); break;
    case kFilKeytrack: f.keytrack = float(std::clamp(number(v), -1200.0, 1200.0)); break;
    case kFilKeycenter: f.keycenter = midi(c.key()); break;
    case kFilVeltrack: f.veltrack = float(std::clamp(number(v), -9600.0, 9600.0)); break;
    case kFilCutoff:
        f.cutoff = float(std::clamp(number(v), 0.0, 100000.0));
        f.cutoffSet = true;
        break;
    case kFilResonance: f.resonance = float(std::clamp(number(v), 0.0, 96.0)); break;
    }
    return true;
}

// A field of an EQ band; `which` holds the band times 16 plus the field.
bool applyEqOpcode(SfzRegion& r, const OpcodeCall& c)
{
    // The band index comes from which / 16 and the field from which % 16.
    if (c.entry.op != kOpEq)
        return false;
    const std::string& v = c.op.value;
    SfzEqOps& q = r.eq[c.entry.which / 16];
    q.set = true;
    switch (c.entry.which % 16) {
    case kEqFrequency: q.frequency = float(std::clamp(number(v), 0.0, 30000.0)); break;
    // The bandwidth has a floor of 0.001, so a value of 0 or below never reaches the band.
    case kEqBandwidth: q.bandwidth = float(std::clamp(number(v), 0.001, 4.0)); break;
    case kEqGain: q.gain = float(std::clamp(number(v), -96.0, 96.0)); break;
    case kEqVelToFrequency: q.velToFrequency = float(std::clamp(number(v), -30000.0, 30000.0)); break;
    case kEqVelToGain: q.velToGain = float(std::clamp(number(v), -96.0, 96.0)); break;
    case kEqType:
        if (v == "peak")
            q.type = kEqPeak;
        else if (v == "lshelf")
            q.type = kEqLowShelf;
        else if (v == "hshelf")
            q.type = kEqHighShelf;
        else
            countIgnored(c.ignored, "eq_type=" + v.substr(0, 16));
        break;
    }
    return true;
}

// The depth or curve of a routing from a controller, the pressures, the
// velocity or the key to the entry's target.
bool applyRoutingOpcode(SfzRegion& r, const OpcodeCall& c)
{
    // The plain chanaft and polyaft ops carry no number, and they are handled before c.number
    // could be read.
    const Op op = c.entry.op;
    if (op != kOpRoutingDepth && op != kOpRoutingCurve && op != kOpChanAftRouting && op != kOpPolyAftRouting)
        return false;
    // The extended source wins first. The pressure ops then use 13 and 10. Otherwise the source is
    // the controller number with bit 0x80 set, so controller 74 gives 202; "cutoff_oncc74=1200"
    // therefore sets depth 1200 on the routing from 202 to target 8.
    const int source = c.extendedSource >= 0      ? c.extendedSource
                       : op == kOpChanAftRouting ? 13
                       : op == kOpPolyAftRouting ? 10
                                                 : c.number | 0x80;
    SfzCcRouting* x = routing(r, c.entry.which, source);
    // When routing returns null, the note is made once for each opcode and its value is dropped.
    if (!x)
        countIgnored(c.ignored, "controller routings beyond 64");
    else if (op == kOpRoutingCurve)
        x->curve = int(std::clamp<int64_t>(integer(c.op.value), 0, 255));
    else
        x->depth = float(std::clamp(number(c.op.value), -1e9, 1e9));
    return true;
}

} // namespace

// Note names are counted so that C in octave 0 is 12. So "c4" gives 12 + 48 = 60, "a4" gives 69,
// and "bb3" gives 23 - 1 + 36 = 58. 'h' is read as b. An empty value gives 0.
int sfzKeyValue(const std::string& value)
{
    static const int letters[7] = {21, 23, 12, 14, 16, 17, 19}; // a b c d e f g
    if (value.empty())
        return 0;
    int c = value[0];
    if (c >= 'A' && c <= 'Z')
        c += 'a' - 'A';
    // A value of a single character, or one that does not start with a to h, is read as a number.
    // So "60" gives 60 and "-1" gives -1, while a lone "c" reads as 0.
    if ((c < 'a' || c > 'h') || value.size() < 2)
        return int(std::clamp<int64_t>(integer(value), -100000, 100000));
    int key = c == 'h' ? 23 : letters[c - 'a'];
    size_t at = 1;
    if (value[at] == '#') {
        ++key;
        ++at;
    } else if (value[at] == 'b') {
        --key;
        ++at;
    }
    // atoi reads the octave after an optional sharp or flat and gives 0 when no digits follow, so
    // "c#" gives 13. The octave is clamped to ±100.
    return key + 12 * std::clamp(std::atoi(value.c_str() + at), -100, 100);
}

void applySfzOpcode(SfzRegion& r, const SfzOpcode& op, int keyOffset, std::map<std::string, int>& ignored)
{
    // An Entry is value-initialised, and the number and the extended source start at -1.
    OpcodeCall c{op, {}, -1, -1, keyOffset, ignored};
    const auto& plain = plainOpcodes();
    if (const auto found = plain.find(op.name); found != plain.end()) {
        c.entry = found->second;
        // These opcodes are noted and are still applied below.
        if (readButNotHeard(c.entry))
            countIgnored(ignored, op.name);
    } else if (!findNumbered(c)) {
        // A flex parameter sets its fields inside applyFlexOpcode and never reaches the chain
        // below.
        if (!applyFlexOpcode(r, op.name, op.value))
            countIgnored(ignored, op.name);
        return;
    } else if (c.number > 127 && c.entry.op != kOpOnCc && c.extendedSource < 0) {
        // Controllers past the MIDI ones have no place in the tables.
        countIgnored(ignored, op.name);
        return;
    }

    // Each group takes the opcodes it knows; the commonest come first.
    applySoundOpcode(r, c) || applyRangeOpcode(r, c) || applySampleOpcode(r, c) || applyFilterOpcode(r, c)
        || applyEqOpcode(r, c) || applyRoutingOpcode(r, c) || applyTriggerOpcode(r, c)
        || applyControllerWindowOpcode(r, c) || applyPolyphonyOpcode(r, c);
}

// The plain names are listed except those that are read but not heard. The numbered names get "N"
// appended, so "amp_velcurve_" becomes "amp_velcurve_N". The flex names are written out by hand,
// because no table holds them.
std::vector<std::string> sfzHonouredOpcodes()
{
    std::vector<std::string> names;
    for (const auto& [name, entry] : plainOpcodes())
        if (!readButNotHeard(entry))
            names.push_back(name);
    for (const auto& [name, entry] : numberedOpcodes())
        names.push_back(name + "N");
    // The free LFOs' and envelopes' parameters, their numbers written N.
    for (const char* target : {"pitch", "volume", "amplitude", "cutoff", "cutoffN", "pan", "resonance", "resonanceN"}) {
        names.push_back(std::string("lfoN_") + target);
        names.push_back(std::string("egN_") + target);
    }
    for (const char* lfo : {"freq", "delay", "fade", "phase", "wave", "waveN"})
        names.push_back(std::string("lfoN_") + lfo);
    for (const char* eg : {"timeN", "levelN", "shapeN", "sustain", "ampeg"})
        names.push_back(std::string("egN_") + eg);
    // The maps iterate in no fixed order, so sorting makes the list the same on every call.
    std::sort(names.begin(), names.end());
    return names;
}

void applySfzRegion(SfzRegion& region, const SfzDocument& document, const SfzRegionText& text,
                    std::map<std::string, int>& ignored)
{
    // A section index of -1, or one outside the document, is skipped. The same keyOffset applies
    // to the opcodes of all four sections.
    for (int section : {text.global, text.master, text.group, text.region}) {
        if (section < 0 || section >= int(document.sections.size()))
            continue;
        for (const SfzOpcode& op : document.sections[size_t(section)].opcodes)
            applySfzOpcode(region, op, text.keyOffset, ignored);
    }
}

} // namespace tv
