// The LV2 plug-ins as a host sees them: the bundle's description, MIDI and
// file loads through the control port, the state through the host's path
// mapping, and the audio thread's calls.
#include <gtest/gtest.h>

#include <lv2/atom/atom.h>
#include <lv2/midi/midi.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "plugin/Lv2Host.h"
#include "support/AllocationAudit.h"
#include "support/ImportRig.h"
#include "support/SampleFileWriter.h"
#include "support/SoundFontWriter.h"
#include "support/TempDir.h"

namespace tv::test {
namespace {

// The two plug-in URIs in the bundle, stereo and multi-output.
constexpr const char* kStereo = "urn:tarvidonix:lv2:stereo";
constexpr const char* kMulti = "urn:tarvidonix:lv2:multi";
constexpr int kBlock = 256;

struct Variant {
    const char* uri;
    int outputs;
    const char* lastOutput;
};
// Each variant pairs a URI with its number of audio outputs and the name of its last port, which
// is port 2 + outputs.
const Variant kVariants[] = {{kStereo, 2, "MainR"}, {kMulti, 32, "Tarv 16R"}};

// A looped sine of 100 frames a period (441 Hz at 44.1 kHz), root key 60.
std::string loopedSine()
{
    return sineWav(20000, 16000, 1000, 18999);
}

// A looped sine preset of `period` frames (44100 / period Hz at key 60) on
// the given program.
void addSinePreset(SoundFontWriter& w, const std::string& name, int program, int period)
{
    // The last argument is 100 plus the largest whole number of periods that fits in 1800 frames.
    // Period 50 gives 36 periods, so 1900; period 70 gives 25, so 1850.
    const int sample = w.sample(name, 2000, 100, 100 + period * (1800 / period));
    // Overwrites every frame with a sine of amplitude 16000 that repeats every `period` frames.
    // With period 100, frame 25 is 16000 and frame 50 is 0.
    for (size_t i = 0; i < w.samples[size_t(sample)].frames.size(); ++i)
        w.samples[size_t(sample)].frames[i] =
            int16_t(std::lround(16000.0 * std::sin(2.0 * std::numbers::pi * double(i % size_t(period)) / period)));
    const int instrument = w.instrument(name);
    constexpr int kSampleModes = 54;
    w.zone(instrument, sample, {sfGen(kSampleModes, 1)});
    // The preset sits on `program`, so a program change on the part selects it.
    w.layer(w.preset(name, 0, program), instrument);
}

// A one-preset SoundFont playing a looped sine of 50 frames a period
// (882 Hz at key 60).
std::string sineFont()
{
    SoundFontWriter w;
    addSinePreset(w, "Tone", 0, 50);
    return w.file();
}

double cents(double hz, double expected)
{
    // The difference in cents between two frequencies. 882 Hz against 441 Hz gives 1200, and the
    // tests allow ±1 cent.
    return 1200.0 * std::log2(hz / expected);
}

// Holds `key` on `channel` and returns the main left output's strongest
// pitch, 0 when it is silent.
double heldPitch(Lv2Instance& plugin, int channel, int key)
{
    // Holds the note for 150 blocks (38400 frames). level and spectrum use 4096 frames of that
    // output: a level below 1e-4 counts as silence and returns 0, otherwise the strongest
    // frequency between 100 and 4000 Hz is returned.
    plugin.midi(0, uint8_t(0x90 | channel), uint8_t(key), 100);
    std::vector<float> out;
    plugin.render(kBlock * 150, out);
    plugin.midi(0, uint8_t(0x80 | channel), uint8_t(key), 0);
    // The note-off gets a block of its own, so the next call does not start with this key still
    // held.
    plugin.run(kBlock);
    if (level(out, 4096) < 1e-4)
        return 0;
    return peakHz(spectrum(out, 4096), 100, 4000);
}

// Loads `path` into `part` (1..16) through the file parameter.
void loadThroughParameter(Lv2Instance& plugin, const std::string& path, int part)
{
    // Set before the run that carries the patch:Set, because the file goes to the part the port
    // holds then. finishWork waits for the load and hands over its reply.
    plugin.control("part") = float(part);
    plugin.setFile(path);
    plugin.run(kBlock);
    plugin.finishWork();
}

TEST(Lv2Bundle, DescribesBothPlugInsAndTheirPorts)
{
    Lv2World& w = Lv2World::get();
    LilvNode* atomPort = w.uri(LV2_ATOM__AtomPort);
    LilvNode* audioPort = w.uri(LILV_URI_AUDIO_PORT);
    LilvNode* outputPort = w.uri(LILV_URI_OUTPUT_PORT);
    LilvNode* inputPort = w.uri(LILV_URI_INPUT_PORT);
    LilvNode* supports = w.uri(LV2_ATOM__supports);
    LilvNode* midiEvent = w.uri(LV2_MIDI__MidiEvent);
    LilvNode* urid = w.uri(LV2_URID__map);
    for (const Variant& v : kVariants) {
        SCOPED_TRACE(v.uri);
        const LilvPlugin* plugin = w.plugin(v.uri);
        ASSERT_NE(plugin, nullptr);
        // Three non-audio ports plus the outputs, so stereo has 5 ports and its last one sits at
        // index 4.
        EXPECT_EQ(lilv_plugin_get_num_ports(plugin), uint32_t(3 + v.outputs));
        EXPECT_EQ(lilv_plugin_get_num_ports_of_class(plugin, audioPort, outputPort, nullptr), uint32_t(v.outputs));
        EXPECT_EQ(lilv_plugin_get_num_ports_of_class(plugin, atomPort, inputPort, nullptr), 1u);
        const LilvPort* control = lilv_plugin_get_port_by_index(plugin, 0);
        EXPECT_TRUE(lilv_port_is_a(plugin, control, atomPort));
        EXPECT_TRUE(lilv_port_supports_event(plugin, control, midiEvent));
        LilvNodes* supported = lilv_port_get_value(plugin, control, supports);
        EXPECT_GE(lilv_nodes_size(supported), 2u); // MIDI and patch messages
        lilv_nodes_free(supported);
        LilvNodes* required = lilv_plugin_get_required_features(plugin);
        // urid:map must be the only required feature; the instantiate below with an empty list
        // checks that it is enforced.
        EXPECT_EQ(lilv_nodes_size(required), 1u);
        EXPECT_TRUE(lilv_nodes_contains(required, urid));
        lilv_nodes_free(required);
        const LilvPort* last = lilv_plugin_get_port_by_index(plugin, uint32_t(2 + v.outputs));
        LilvNode* name = lilv_port_get_name(plugin, last);
        EXPECT_STREQ(lilv_node_as_string(name), v.lastOutput);
        lilv_node_free(name);

        Lv2Instance instance(v.uri);
        ASSERT_TRUE(instance.ok());
        EXPECT_EQ(instance.outputCount(), v.outputs);
        // Defaults as instantiated: level -6 dB and part 1.
        EXPECT_EQ(instance.control("level"), -6.0f);
        EXPECT_EQ(instance.control("part"), 1.0f);
        // Without urid:map there is no instance.
        const LV2_Feature* none[] = {nullptr};
        LilvInstance* refused = lilv_plugin_instantiate(plugin, 44100, none);
        EXPECT_EQ(refused, nullptr);
        if (refused)
            lilv_instance_free(refused);
    }
    // Frees each node w.uri created above.
    for (LilvNode* n : {atomPort, audioPort, outputPort, inputPort, supports, midiEvent, urid})
        lilv_node_free(n);
}

TEST(Lv2Plugin, PlaysTheFileSetThroughTheParameterAtItsPitch)
{
    TempDir dir;
    dir.write("sine.wav", loopedSine());
    for (const Variant& v : kVariants) {
        SCOPED_TRACE(v.uri);
        Lv2Instance plugin(v.uri, 44100, kBlock);
        ASSERT_TRUE(plugin.ok());
        EXPECT_EQ(heldPitch(plugin, 0, 67), 0) << "nothing loaded yet";
        loadThroughParameter(plugin, dir.file("sine.wav"), 1);
        // Key 67 is 7 semitones above root key 60: 441 × 2^(7/12) ≈ 660.8 Hz.
        const double expected = 441.0 * std::exp2(7.0 / 12.0);
        EXPECT_NEAR(cents(heldPitch(plugin, 0, 67), expected), 0.0, 1.0);
    }
}

TEST(Lv2Plugin, MasterLevelPortScalesTheOutput)
{
    TempDir dir;
    dir.write("sine.wav", loopedSine());
    Lv2Instance plugin(kStereo, 44100, kBlock);
    loadThroughParameter(plugin, dir.file("sine.wav"), 1);
    // Each call starts with an empty `out`. The peak covers only the first 40 blocks, while the
    // note is held; the 40 blocks after the note-off let it decay before the next call.
    auto peakAt = [&](float dB) {
        plugin.control("level") = dB;
        plugin.midi(0, 0x90, 60, 100);
        std::vector<float> out;
        plugin.render(kBlock * 40, out);
        plugin.midi(0, 0x80, 60, 0);
        plugin.render(kBlock * 40, out);
        float peak = 0;
        for (size_t i = 0; i < size_t(kBlock * 40); ++i)
            peak = std::max(peak, std::abs(out[i]));
        return peak;
    };
    const float base = peakAt(-6);
    ASSERT_GT(base, 0.01f);
    // 6 dB down scales by 10^(-6/20) ≈ 0.501, and 6 dB up by ≈ 1.995.
    EXPECT_NEAR(peakAt(-12) / base, 0.5f, 0.01f);
    EXPECT_NEAR(peakAt(0) / base, 2.0f, 0.02f);
}

TEST(Lv2Plugin, WithoutAWorkerTheFileParameterLoadsNothing)
{
    TempDir dir;
    dir.write("sine.wav", loopedSine());
    // With no worker offered, the patch:Set loads nothing, so key 60 stays silent.
    Lv2Instance plugin(kStereo, 44100, kBlock, false);
    ASSERT_TRUE(plugin.ok());
    loadThroughParameter(plugin, dir.file("sine.wav"), 1);
    EXPECT_EQ(heldPitch(plugin, 0, 60), 0);
}

TEST(Lv2Worker, LoadsASoundFontWhileNotesPlay)
{
    TempDir dir;
    dir.write("sine.wav", loopedSine());
    dir.write("tone.sf2", sineFont());
    Lv2Instance plugin(kMulti, 44100, kBlock);
    loadThroughParameter(plugin, dir.file("sine.wav"), 1);

    plugin.midi(0, 0x90, 60, 100);
    plugin.run(kBlock);
    plugin.control("part") = 2;
    plugin.setFile(dir.file("tone.sf2"));
    // The held note sounds in every block while the worker loads.
    int blocks = 0, silent = 0;
    // jobsDone counts both loads on this instance: the wav was job 1 and the font is job 2. Any
    // block of the held note whose output-0 peak falls below 0.01 counts as silent.
    while (plugin.jobsDone() < 2 && blocks < 200000) {
        plugin.run(kBlock);
        float peak = 0;
        for (float s : plugin.output(0))
            peak = std::max(peak, std::abs(s));
        silent += peak < 0.01f;
        ++blocks;
    }
    plugin.finishWork();
    EXPECT_EQ(plugin.jobsDone(), 2);
    EXPECT_EQ(silent, 0) << "of " << blocks << " blocks";
    plugin.midi(0, 0x80, 60, 0);
    std::vector<float> release;
    // The release is rendered so that heldPitch below starts from a quiet part 1.
    plugin.render(kBlock * 40, release);

    // Part 2 listens on channel 2.
    EXPECT_NEAR(cents(heldPitch(plugin, 1, 60), 882.0), 0.0, 1.0);
    // Channel 0 still plays the wav on part 1 at its 441 Hz root.
    EXPECT_NEAR(cents(heldPitch(plugin, 0, 60), 441.0), 0.0, 1.0);
}

// A SoundFont set through the parameter loads as one dropped on a part in
// the editor: the whole file, program changes choosing among its presets.
TEST(Lv2Worker, LoadsTheWholeSoundFontForProgramChanges)
{
    TempDir dir;
    SoundFontWriter w;
    // High (period 50, 882 Hz) on program 0 and Low (period 100, 441 Hz) on program 1, both in one
    // file.
    addSinePreset(w, "High", 0, 50);
    addSinePreset(w, "Low", 1, 100);
    dir.write("two.sf2", w.file());
    Lv2Instance plugin(kStereo, 44100, kBlock);
    loadThroughParameter(plugin, dir.file("two.sf2"), 1);
    EXPECT_NEAR(cents(heldPitch(plugin, 0, 60), 882.0), 0.0, 1.0);
    // A program change on channel 0 to program 1, run in a block of its own before the note.
    plugin.midi(0, 0xC0, 1, 0);
    plugin.run(kBlock);
    EXPECT_NEAR(cents(heldPitch(plugin, 0, 60), 441.0), 0.0, 1.0);
    plugin.midi(0, 0xC0, 0, 0);
    plugin.run(kBlock);
    EXPECT_NEAR(cents(heldPitch(plugin, 0, 60), 882.0), 0.0, 1.0);
}

TEST(Lv2State, RestoresFromAMovedFolderBitForBit)
{
    TempDir first, moved;
    first.write("sine.wav", loopedSine());
    first.write("tone.sf2", sineFont());
    // Key 67 starts at frame 0 on channel 0 (part 1) and key 60 at frame 17 on channel 1 (part 2).
    // Key 67 is released at frame 3 of block 40. The result is 60 × 256 left frames followed by as
    // many right frames.
    auto play = [](Lv2Instance& plugin) {
        plugin.midi(0, 0x90, 67, 100);
        plugin.midi(17, 0x91, 60, 90);
        std::vector<float> left, right;
        for (int block = 0; block < 60; ++block) {
            if (block == 40)
                plugin.midi(3, 0x80, 67, 0);
            plugin.run(kBlock);
            left.insert(left.end(), plugin.output(0).begin(), plugin.output(0).end());
            right.insert(right.end(), plugin.output(1).begin(), plugin.output(1).end());
        }
        left.insert(left.end(), right.begin(), right.end());
        return left;
    };

    SavedState state;
    std::vector<float> expected;
    {
        Lv2Instance source(kStereo, 44100, kBlock);
        loadThroughParameter(source, first.file("sine.wav"), 1);
        loadThroughParameter(source, first.file("tone.sf2"), 2);
        const PathMapping mapping{first.path().string()};
        state = source.save(&mapping);
        expected = play(source);
    }
    // The whole state is one property, its bytes searched as text for file names and for the
    // folder.
    ASSERT_EQ(state.values.size(), 1u);
    const std::string& text = state.values.begin()->second.bytes;
    EXPECT_EQ(text.find(first.path().string()), std::string::npos) << "no absolute path is stored";
    EXPECT_NE(text.find("sine.wav"), std::string::npos);
    EXPECT_NE(text.find("tone.sf2"), std::string::npos);
    float loudest = 0;
    for (float s : expected)
        loudest = std::max(loudest, std::abs(s));
    ASSERT_GT(loudest, 0.01f);

    for (const char* name : {"sine.wav", "tone.sf2"})
        std::filesystem::rename(first.file(name), moved.file(name));
    Lv2Instance restored(kStereo, 44100, kBlock);
    const PathMapping mapping{moved.path().string()};
    ASSERT_EQ(restored.restore(state, &mapping), LV2_STATE_SUCCESS);
    const std::vector<float> played = play(restored);
    ASSERT_EQ(played.size(), expected.size());
    EXPECT_EQ(std::memcmp(played.data(), expected.data(), played.size() * sizeof(float)), 0);

    // Taken as they are, the names lead nowhere: the mapping is what finds them.
    Lv2Instance unmapped(kStereo, 44100, kBlock);
    // Restoring without a mapping still returns success; the output is what shows the files were
    // not found.
    ASSERT_EQ(unmapped.restore(state, nullptr), LV2_STATE_SUCCESS);
    for (float s : play(unmapped))
        ASSERT_EQ(s, 0.0f);
}

TEST(Lv2AudioPath, RunAllocatesNothing)
{
    TempDir dir;
    dir.write("sine.wav", loopedSine());
    dir.write("tone.sf2", sineFont());
    Lv2Instance plugin(kMulti, 44100, kBlock);
    loadThroughParameter(plugin, dir.file("sine.wav"), 1);
    // The first note's voice is set up before the counts start, so only what follows is counted.
    plugin.midi(0, 0x90, 60, 100); // the first note's voice set up
    plugin.run(kBlock);

    // From here the counts cover only the plug-in's runs and worker replies on this thread, with
    // the font load into part 3 scheduled while notes play.
    resetCounts();
    plugin.audit = true;
    plugin.control("part") = 3;
    plugin.setFile(dir.file("tone.sf2")); // scheduled; loads meanwhile
    for (int block = 0; block < 400; ++block) {
        // Each block sends a note-on, a CC 7, a pitch bend on channel 2 and a note-off six keys on
        // (block 0: on 60, off 66), and changes the level. Every third block runs 100 frames.
        plugin.midi(block % 7, 0x90, uint8_t(60 + block % 12), 100);
        plugin.midi(100, 0xB0, 7, uint8_t(block % 128));
        plugin.midi(120, 0xE1, 0, uint8_t(block % 128));
        plugin.midi(200, 0x80, uint8_t(60 + (block + 6) % 12), 0);
        plugin.control("level") = float(-20 + block % 20);
        plugin.run(block % 3 ? kBlock : 100);
    }
    plugin.finishWork();
    // After finishWork, this run hands the font load's reply to the plug-in while the audit is
    // still on.
    plugin.run(kBlock);
    plugin.audit = false;
    // Two jobs: the wav load before the audit and the font load during it.
    EXPECT_EQ(plugin.jobsDone(), 2);
    EXPECT_EQ(gAllocations, 0);
    EXPECT_EQ(gFrees, 0);
    EXPECT_EQ(gLocks, 0);
    EXPECT_EQ(gFileOpens, 0);
    EXPECT_EQ(gMaps, 0);
}

} // namespace
} // namespace tv::test
