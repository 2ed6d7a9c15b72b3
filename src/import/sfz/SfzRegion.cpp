#include "import/sfz/SfzRegion.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unordered_map>

namespace tv {

namespace {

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
    kOpFilType,
};

struct Entry {
    Op op;
    int which = 0;
};

const std::unordered_map<std::string, Entry>& plainOpcodes()
{
    static const std::unordered_map<std::string, Entry> table = {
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
        {"fil_type", {kOpFilType}},
        {"filtype", {kOpFilType}},
    };
    return table;
}

// Opcodes that end in a controller number.
const std::unordered_map<std::string, Entry>& numberedOpcodes()
{
    static const std::unordered_map<std::string, Entry> table = {
        {"locc", {kOpLocc}},           {"hicc", {kOpHicc}},
        {"xfin_locc", {kOpXfinLocc}},  {"xfin_hicc", {kOpXfinHicc}},
        {"xfout_locc", {kOpXfoutLocc}}, {"xfout_hicc", {kOpXfoutHicc}},
        {"on_locc", {kOpOnCc}},        {"on_hicc", {kOpOnCc}},
        {"start_locc", {kOpOnCc}},     {"start_hicc", {kOpOnCc}},
    };
    return table;
}

double number(const std::string& value)
{
    char* end = nullptr;
    const double v = std::strtod(value.c_str(), &end);
    return std::isfinite(v) ? v : 0.0;
}

int64_t integer(const std::string& value)
{
    const double v = number(value);
    return int64_t(std::clamp(v, -1e15, 1e15));
}

uint8_t midi(int64_t v)
{
    return uint8_t(std::clamp<int64_t>(v, 0, 127));
}


// SFZ 2's free LFOs and envelopes: lfoN_param and egN_param, N from 1 (files
// write it with leading zeros as often as not), an envelope's point
// parameters ending in the point's number. False for any other name, or
// for a number or a parameter not read.
bool applyFlexOpcode(SfzRegion& r, const std::string& name, const std::string& value)
{
    const bool lfo = name.rfind("lfo", 0) == 0;
    if (!lfo && name.rfind("eg", 0) != 0)
        return false;
    size_t at = lfo ? 3 : 2;
    const size_t digits = at;
    while (at < name.size() && at - digits < 4 && name[at] >= '0' && name[at] <= '9')
        ++at;
    if (at == digits || at >= name.size() || name[at] != '_')
        return false;
    const int which = std::atoi(name.c_str() + digits);
    if (which < 1 || which > kSfzFlexNumbers)
        return false;
    std::string param = name.substr(at + 1);
    // A trailing number: an envelope's point, or the first filter.
    int index = -1;
    size_t end = param.size();
    while (end > 0 && param[end - 1] >= '0' && param[end - 1] <= '9' && param.size() - end < 3)
        --end;
    if (end < param.size() && end > 0) {
        index = std::atoi(param.c_str() + end);
        param.resize(end);
    }
    FlexSource& f = lfo ? r.flexLfo[which - 1] : r.flexEg[which - 1];
    const float v = float(std::clamp(number(value), -1e6, 1e6));
    const bool filter = param == "cutoff" || param == "resonance";
    // Numbered: the first filter (the one there is), lfoN_wave1 the LFO's
    // first (and only) wave, an envelope's points.
    const bool point = !lfo && (param == "time" || param == "level" || param == "shape");
    if (point ? index < 0 || index >= kMaxFlexPoints
              : index >= 0 && !((filter || param == "wave") && index == 1))
        return false;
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
        f.points = uint8_t(std::max<int>(f.points, index + 1));
    } else
        return false;
    f.kind = lfo ? kFlexLfo : kFlexEnvelope;
    (lfo ? r.flexLfoSet : r.flexEgSet) |= uint8_t(1u << (which - 1));
    return true;
}

} // namespace

int sfzKeyValue(const std::string& value)
{
    static const int letters[7] = {21, 23, 12, 14, 16, 17, 19}; // a b c d e f g
    if (value.empty())
        return 0;
    int c = value[0];
    if (c >= 'A' && c <= 'Z')
        c += 'a' - 'A';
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
    return key + 12 * std::clamp(std::atoi(value.c_str() + at), -100, 100);
}

void applySfzOpcode(SfzRegion& r, const SfzOpcode& op, int keyOffset, std::map<std::string, int>& ignored)
{
    Entry entry{};
    int number_ = -1;
    const auto& plain = plainOpcodes();
    if (const auto found = plain.find(op.name); found != plain.end()) {
        entry = found->second;
    } else {
        size_t digits = op.name.size();
        while (digits > 0 && op.name[digits - 1] >= '0' && op.name[digits - 1] <= '9')
            --digits;
        const auto& numbered = numberedOpcodes();
        const auto found2 = digits < op.name.size() && op.name.size() - digits <= 6
                                ? numbered.find(op.name.substr(0, digits))
                                : numbered.end();
        if (found2 == numbered.end()) {
            if (!applyFlexOpcode(r, op.name, op.value))
                countIgnored(ignored, op.name);
            return;
        }
        entry = found2->second;
        number_ = std::atoi(op.name.c_str() + digits);
        if (number_ > 127 && entry.op != kOpOnCc) {
            // Controllers past the MIDI ones have no place in the tables.
            countIgnored(ignored, op.name);
            return;
        }
    }

    const std::string& v = op.value;
    auto key = [&] { return sfzKeyValue(v) + keyOffset; };
    switch (entry.op) {
    case kOpSample:
        r.sample = v;
        break;
    case kOpLokey:
        r.lokey = midi(key());
        break;
    case kOpHikey: {
        const int k = sfzKeyValue(v);
        r.keyless = k < 0;
        r.hikey = midi(k + keyOffset);
        break;
    }
    case kOpKey: {
        const int k = sfzKeyValue(v);
        r.keyless = k < 0;
        r.lokey = r.hikey = r.keycenter = midi(k + keyOffset);
        break;
    }
    case kOpKeycenter:
        // "sample" asks for the file's own root key, which is not read.
        if (!v.empty() && (v[0] | 0x20) == 's')
            countIgnored(ignored, "pitch_keycenter=sample");
        else
            r.keycenter = midi(key());
        break;
    case kOpLovel:
        r.lovel = midi(integer(v));
        break;
    case kOpHivel:
        r.hivel = midi(integer(v));
        break;
    case kOpGroup:
        r.group = integer(v);
        break;
    case kOpOffBy:
        r.offBy = integer(v);
        r.offBySet = true;
        break;
    case kOpOffMode:
        r.offMode = v == "normal" ? 1 : v == "time" ? 2 : 0;
        break;
    case kOpOffTime:
        r.offTime = float(std::clamp(number(v), 0.0, 100.0));
        r.offMode = 2;
        break;
    case kOpPolyphony:
        r.polyphony = int(std::clamp<int64_t>(integer(v), 0, 256));
        break;
    case kOpOffset:
        r.offset = integer(v);
        r.offsetSet = true;
        break;
    case kOpEnd:
        r.end = integer(v);
        r.endSet = true;
        break;
    case kOpLoopStart:
        r.loopStart = integer(v);
        r.loopStartSet = true;
        break;
    case kOpLoopEnd:
        r.loopEnd = integer(v);
        r.loopEndSet = true;
        break;
    case kOpLoopMode:
        if (v == "no_loop")
            r.loopMode = 1;
        else if (v == "one_shot")
            r.loopMode = 2;
        else if (v == "loop_continuous" || v == "loopcontinuous")
            r.loopMode = 3;
        else if (v == "loop_sustain" || v == "loopsustain")
            r.loopMode = 4;
        break;
    case kOpVolume:
        r.volume[entry.which] = std::clamp(number(v), -144.0, 48.0);
        r.volumeSet = true;
        break;
    case kOpAmplitude:
        r.amplitude[entry.which] = std::clamp(number(v), 0.0, 1000.0);
        r.volumeSet = true;
        break;
    case kOpValue:
        r.value[entry.which] = float(std::clamp(number(v), -1e9, 1e9));
        r.valueSet[entry.which] = true;
        break;
    case kOpLocc:
        r.cc[number_].low = midi(integer(v));
        r.cc[number_].set = 1;
        break;
    case kOpHicc:
        r.cc[number_].high = midi(integer(v));
        r.cc[number_].set = 1;
        break;
    case kOpXfinLocc:
    case kOpXfinHicc:
    case kOpXfoutLocc:
    case kOpXfoutHicc: {
        const int point = entry.op - kOpXfinLocc;
        r.ccFade[number_][point] = midi(integer(v));
        r.ccFadeSet[number_] |= point < 2 ? 1 : 2;
        break;
    }
    case kOpOnCc:
        r.ccTriggered = true;
        countIgnored(ignored, op.name);
        break;
    case kOpLochanaft:
        r.channelPressure.low = midi(integer(v));
        r.channelPressure.set = 1;
        break;
    case kOpHichanaft:
        r.channelPressure.high = midi(integer(v));
        r.channelPressure.set = 1;
        break;
    case kOpLopolyaft:
        r.polyPressure.low = midi(integer(v));
        r.polyPressure.set = 1;
        break;
    case kOpHipolyaft:
        r.polyPressure.high = midi(integer(v));
        r.polyPressure.set = 1;
        break;
    case kOpTrigger:
        if (v == "attack")
            r.release = false;
        else if (v == "release" || v == "release_key")
            r.release = true;
        else if (v == "first" || v == "legato")
            r.legato = v == "legato" ? 1 : 0;
        else
            countIgnored(ignored, "trigger=" + v.substr(0, 16));
        break;
    case kOpLorand:
        r.lorand = float(std::clamp(number(v), 0.0, 1.0));
        break;
    case kOpHirand:
        r.hirand = float(std::clamp(number(v), 0.0, 1.0));
        break;
    case kOpSwLast:
        r.swLast = midi(key());
        break;
    case kOpSwDown:
        // Held key switches are played as the last one pressed.
        r.swLast = midi(key());
        break;
    case kOpSwLokey:
        r.swLokey = midi(key());
        break;
    case kOpSwHikey:
        r.swHikey = midi(key());
        break;
    case kOpSwDefault:
        r.swDefault = midi(key());
        break;
    case kOpSeqLength:
        r.seqLength = int(std::clamp<int64_t>(integer(v), 1, 100));
        break;
    case kOpSeqPosition:
        r.seqPosition = int(std::clamp<int64_t>(integer(v), 1, 100));
        break;
    case kOpKeyFade:
        r.keyFade[entry.which] = midi(key());
        break;
    case kOpVelFade:
        r.velFade[entry.which] = midi(integer(v));
        break;
    case kOpFilType:
        // The one filter there is: a low-pass.
        if (v.rfind("lpf", 0) != 0)
            countIgnored(ignored, "fil_type=" + v.substr(0, 16));
        break;
    }
}

void applySfzRegion(SfzRegion& region, const SfzDocument& document, const SfzRegionText& text,
                    std::map<std::string, int>& ignored)
{
    for (int section : {text.global, text.master, text.group, text.region}) {
        if (section < 0 || section >= int(document.sections.size()))
            continue;
        for (const SfzOpcode& op : document.sections[size_t(section)].opcodes)
            applySfzOpcode(region, op, text.keyOffset, ignored);
    }
}

} // namespace tv
