// The audio thread's calls must not allocate, free, open files or map
// memory: count every such call, on any thread (render workers included),
// made while the host's event list and block requests are handled.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "plugin/vst2/Instance.h"
#include "engine/Voices.h"
#include "model/Sample.h"
#include "support/AllocationAudit.h"
#include "support/SampleFileWriter.h"
#include "support/QuietHost.h"
#include "support/TempDir.h"

namespace tv::test {
namespace {

using namespace vst2;


TEST(AudioPath, EventsAndBlocksAllocateNothing)
{
    TempDir dir;
    Instance instance(&quietHost, dir.file("Tarvidonix.so"));
    instance.setSampleRate(44100.0f);
    instance.setBlockSize(256);
    instance.resume();

    // The offsets probe the block edges. The note-off at 100 falls one frame past the last frame
    // (0 to 99) of each 100-frame block, and the program change has a negative offset. The low
    // nibbles are 0, so all five events go to MIDI channel 1.
    VstMidiEvent events[] = {midiEvent(0, 0x90, 60, 100), midiEvent(6, 0xB0, 7, 90), midiEvent(10, 0xE0, 0, 80),
                             midiEvent(100, 0x80, 60, 0), midiEvent(-3, 0xC0, 5, 0)};
    // This struct is laid out like the SDK's VstEvents (count, reserved word, pointer array) but
    // has room for five pointers. The cast at each call relies on that shared prefix.
    struct {
        int32_t numEvents;
        intptr_t reserved;
        VstEvent* events[5];
    } list{5, 0, {}};
    for (int i = 0; i < 5; ++i)
        list.events[i] = reinterpret_cast<VstEvent*>(&events[i]);

    // All output storage is made here, before counting starts, so the test's own vectors never
    // show up in the counts. processReplacing gets null inputs, and its longest request, 256
    // frames, is the length of each buffer.
    std::vector<std::vector<float>> buffers(40, std::vector<float>(256));
    std::vector<float*> outputs;
    for (auto& b : buffers)
        outputs.push_back(b.data());

    // The counter is cleared just before counting, so anything done by construction, resume or
    // buffer setup is left out.
    gAllocations = 0;
    gCounting = true;
    for (int block = 0; block < 8; ++block) {
        // The same list goes in before every block, so note 60 is sent again in each of the eight
        // blocks, with blocks alternating 100 frames (even) and 256 frames (odd).
        instance.processEvents(reinterpret_cast<const VstEvents*>(&list));
        instance.processReplacing(nullptr, outputs.data(), block % 2 ? 256 : 100);
    }
    gCounting = false;
    EXPECT_EQ(gAllocations, 0);
    instance.suspend();
}

// What the loading side hands over is made by the audio thread between two
// blocks: that must allocate, free, lock and open nothing there either.
TEST(AudioPath, ChangesMadeBetweenBlocksAllocateNothingOnTheAudioThread)
{
    TempDir dir;
    dir.write("loop.wav", sawtoothWav(20000, 10000, 1000, 18999));
    Instance instance(&quietHost, dir.file("Tarvidonix.so"));
    instance.setSampleRate(44100.0f);
    instance.setBlockSize(256);
    instance.resume();
    // Part 0 is loaded before the audio thread starts. The loads made while it runs go to parts 1
    // and 2.
    ASSERT_TRUE(instance.partLoader().loadSampleIntoPart(0, dir.file("loop.wav"), 0, false));
    // The handover's count of entered blocks tells the test that the audio thread is already
    // running blocks before the changes start, and that it kept running after them.
    Handover& handover = instance.engine()->handover;

    // resetCounts clears every counter checked at the end. The audio thread turns counting on for
    // itself through tCounting, so the loads, chunk and settings made on this thread meanwhile
    // stay out of the counts.
    resetCounts();
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        // A note-on for note 60 on channel 1 and a pitch bend on channel 2 at offset 3 are handed
        // in before every block.
        VstMidiEvent on = midiEvent(0, 0x90, 60, 100), bend = midiEvent(3, 0xE1, 0, 90);
        struct {
            int32_t numEvents;
            intptr_t reserved;
            VstEvent* events[2];
        } list{2, 0, {reinterpret_cast<VstEvent*>(&on), reinterpret_cast<VstEvent*>(&bend)}};
        // Each buffer holds 512 floats, the size that setBlockSize(512) announces below, while
        // every call here asks for 256 frames.
        std::vector<std::vector<float>> buffers(40, std::vector<float>(512));
        std::vector<float*> outputs;
        for (auto& b : buffers)
            outputs.push_back(b.data());
        instance.processEvents(reinterpret_cast<const VstEvents*>(&list)); // the first note's voice set up
        tCounting = true;
        // Blocks run back to back until the main thread sets stop after its last change.
        // processEvents and processReplacing are the only calls counted on this thread.
        while (!stop.load()) {
            instance.processEvents(reinterpret_cast<const VstEvents*>(&list));
            instance.processReplacing(nullptr, outputs.data(), 256);
        }
        tCounting = false;
    });
    // Changes start only after four blocks have been entered, so they meet an audio thread that is
    // already inside its loop.
    while (handover.blocksEntered() < 4)
        std::this_thread::yield();
    // This snapshot is compared at the end to show that blocks were still being entered after it
    // was taken, not only before the changes.
    const uint64_t before = handover.blocksEntered();
    // Each of these hands a change to the blocks running meanwhile.
    EXPECT_TRUE(instance.partLoader().loadSampleIntoPart(1, dir.file("loop.wav"), 0, false));
    // The font path is fixed and its load is only expected, not asserted, so a missing file fails
    // this check without stopping the rest.
    EXPECT_TRUE(instance.partLoader().loadFileIntoPart(2, "/usr/share/sounds/sf2/TimGM6mb.sf2", 0, false));
    void* chunk = nullptr;
    EXPECT_GT(instance.getChunk(&chunk, false), 0);
    // The announced block size grows to 512 while the audio thread keeps asking for 256-frame
    // blocks.
    instance.setBlockSize(512);
    instance.engine()->setXFade(0, 300);
    // Suspend and resume are made while blocks are still running on the other thread.
    instance.suspend();
    instance.resume();
    stop = true;
    audio.join();
    EXPECT_GT(handover.blocksEntered(), before);
    EXPECT_EQ(gAllocations, 0);
    EXPECT_EQ(gFrees, 0);
    EXPECT_EQ(gLocks, 0);
    EXPECT_EQ(gFileOpens, 0);
    EXPECT_EQ(gMaps, 0);
    instance.suspend();
}

// This test drives the engine's voice functions directly, without processReplacing, on an
// instrument built by hand: one preset of two zones and one two-channel sample in kFormatS24.
TEST(AudioPath, NotesOfResidentSamplesAllocateNothing)
{
    TempDir dir;
    Instance instance(&quietHost, dir.file("Tarvidonix.so"));
    Engine& e = *instance.engine();
    Instrument& in = e.instruments[0];
    in.presetCount = 1;
    in.presets = new Preset[1]();
    in.presets[0].zoneCount = 2;
    in.presets[0].zones = new Zone[2]();
    for (int i = 0; i < 2; ++i)
        setZoneDefaults(in.presets[0].zones[i]);
    in.presets[0].zones[0].ampAttack = 0.01f;
    // Zone 0 differs from the defaults in attack, and zone 1 in exclusive group, cutoff and filter
    // envelope ratio, so the two zones bring different settings to each note.
    in.presets[0].zones[1].exclusiveGroup = 2;
    in.presets[0].zones[1].cutoff = 500;
    in.presets[0].zones[1].filterEnvRatio = 3;
    in.sampleCount = 1;
    in.samples = new Sample[1]();
    in.samples[0].channels = 2;
    in.samples[0].format = kFormatS24;
    in.samples[0].sampleRate = 48000;
    // Setting residentFrames equal to frames marks the whole sample as held in memory. The
    // streamed test below cuts it to 512 instead.
    in.samples[0].frames = in.samples[0].residentFrames = 10000;
    e.parts[0].instrument = &in;
    // With twenty notes started and a limit of 8, the limit is passed. The check at the end
    // expects the high-water mark to be above 8.
    e.PolyphonyLimiter = 8;

    gAllocations = 0;
    gCounting = true;
    // Each round starts note 40+round, and every third round also stops the note three below it.
    // For example, round 3 releases note 40 from round 0, while round 0 releases note 37, which
    // was never started.
    for (int round = 0; round < 20; ++round) {
        noteOn(e, 0, 40 + round, 100, round * 4);
        if (round % 3 == 0)
            noteOff(e, 0, 40 + round - 3, 8);
        // From round 10 the pedal is held down. The field is written first and sustainChanged is
        // called after it, the same order used to release the pedal below.
        if (round == 10) {
            e.parts[0].sustainPedal = 127;
            sustainChanged(e, 0, 0);
        }
    }
    // Releasing the pedal and then all notes puts the release paths inside the counting window as
    // well.
    e.parts[0].sustainPedal = 0;
    sustainChanged(e, 0, 0);
    allNotesOff(e, 0, 0);
    gCounting = false;
    EXPECT_EQ(gAllocations, 0);
    EXPECT_GT(e.voiceHighWater, 8); // the limit was reached and voices were faded out
}

TEST(AudioPath, ManyVoicesAfterWarmUpAllocateAndLockNothing)
{
    TempDir dir;
    Instance instance(&quietHost, dir.file("Tarvidonix.so"));
    instance.setSampleRate(44100.0f);
    instance.setBlockSize(256);
    instance.resume();
    dir.write("loop.wav", sawtoothWav(20000, 10000, 1000, 18999));
    ASSERT_TRUE(instance.partLoader().loadSampleIntoPart(0, dir.file("loop.wav"), 0, false));
    Engine& e = *instance.engine();
    e.parts[0].CutoffOverride = 1;
    e.parts[0].Cutoff = 3000;
    e.parts[0].Attack = 0.01f;
    e.parts[0].AttackOverride = 1;
    e.parts[0].ModVol = 20;
    e.parts[0].modWheel = 100;

    std::vector<std::vector<float>> buffers(32, std::vector<float>(256));
    std::vector<float*> outputs;
    for (auto& b : buffers)
        outputs.push_back(b.data());
    // Each call sends four host events and sixteen queued control messages, then renders one
    // 256-frame block. Every value comes from n, so the blocks repeat in cycles.
    auto block = [&](int n) {
        // The note-off pitch 30+(n+40)%60 is the pitch started 20 blocks earlier, since +40 and
        // -20 agree mod 60: n=25 stops note 35, which began at n=5. The pedal is down for four
        // blocks and up for four, and the bend MSB sweeps from 64 to 83.
        VstMidiEvent events[4] = {midiEvent(0, 0x90, 30 + n % 60, 100), midiEvent(16, 0x80, 30 + (n + 40) % 60, 0),
                                  midiEvent(32, 0xB0, 64, n % 8 < 4 ? 127 : 0), midiEvent(64, 0xE0, 0, 64 + n % 20)};
        struct {
            int32_t numEvents;
            intptr_t reserved;
            VstEvent* events[4];
        } list{4, 0, {}};
        for (int i = 0; i < 4; ++i)
            list.events[i] = reinterpret_cast<VstEvent*>(&events[i]);
        // What the editor sends through its queue, drained by the block:
        // notes, settings with their voice updates, mute and solo, routing.
        ControlQueue& controls = instance.controls();
        // The queued notes use the same 20-block lag: the velocity-0 message for 40+(n+20)%40
        // stops the note started at n-20. For example, n=30 stops note 50, which began at n=10.
        controls.push(partNoteMessage(0, 40 + n % 40, 90));
        controls.push(partNoteMessage(0, 40 + (n + 20) % 40, 0));
        controls.push(midiMessage(0x90, 100 - n % 20, 80));
        controls.push(settingMessage(0, PartSetting::VolGain, -(n % 100)));
        controls.push(settingMessage(0, PartSetting::Panning, (n % 21 - 10) * 50));
        controls.push(settingMessage(0, PartSetting::Cutoff, 500 + 40 * (n % 50), FlagChange::Set));
        controls.push(settingMessage(0, PartSetting::Resonance, n % 10, FlagChange::Set));
        controls.push(settingMessage(0, PartSetting::ModFreq, 1 + n % 9, FlagChange::Set));
        controls.push(settingMessage(0, PartSetting::ModPitch, 10 * (n % 30), FlagChange::Set));
        controls.push(settingMessage(0, PartSetting::ModVol, n % 60, FlagChange::Set));
        controls.push(flagMessage(0, PartSetting::Attack, FlagChange::Toggle));
        controls.push(settingMessage(3, PartSetting::Mute, n % 2));
        controls.push(settingMessage(0, PartSetting::Solo, n % 7 == 0));
        controls.push(settingMessage(1, PartSetting::Out, n % 4));
        controls.push(settingMessage(2, PartSetting::MidiChannel, n % 16));
        // The quality message carries 0, 1 or 2. The last block (n=299) sends 299 % 3 = 2, which
        // the check below expects in HQResampling.
        ControlMessage quality;
        quality.kind = ControlKind::Quality;
        quality.value = float(n % 3);
        controls.push(quality);
        instance.processEvents(reinterpret_cast<const VstEvents*>(&list));
        instance.processReplacing(nullptr, outputs.data(), 256);
    };
    // The editor's meters are on: load and output peaks are measured.
    instance.setMeasureLoad(true);
    instance.setMeasureLevels(true);
    // Blocks 0 to 99 are not counted. By then every cycle the messages use, the longest being n %
    // 100 for the gain, has run through all its values, so the counted blocks 100 to 299 only
    // repeat values already met.
    for (int n = 0; n < 100; ++n)
        block(n); // warm-up
    resetCounts();
    gCounting = true;
    for (int n = 100; n < 300; ++n)
        block(n);
    gCounting = false;
    // Active voice slots are counted directly here, and the summary published for the editor must
    // report the same number.
    int sounding = 0;
    for (int i = 0; i < kVoiceSlots; ++i)
        sounding += e.voices[i].active;
    EXPECT_GT(sounding, 20);
    // The queue is empty after the last block, so the sixteen messages pushed before it were all
    // drained by that block.
    EXPECT_TRUE(instance.controls().empty());
    EXPECT_EQ(instance.summary().voices.load(), sounding);
    EXPECT_GT(instance.summary().peaks[0].load(), 0.0f);
    EXPECT_EQ(e.HQResampling, 299 % 3);
    EXPECT_EQ(gAllocations, 0);
    EXPECT_EQ(gFrees, 0);
    EXPECT_EQ(gFileOpens, 0);
    EXPECT_EQ(gMaps, 0);
    EXPECT_EQ(gLocks, 0);
    instance.suspend();
}

// A General MIDI font and a looping sample really loaded, two render
// workers, and a host whose block length changes from call to call: shorter
// than announced, not a multiple of 8, and longer than announced.
TEST(AudioPath, LoadedInstrumentsOnWorkersInAnyBlockLengthAllocateNothing)
{
    const char* font = "/usr/share/sounds/sf2/TimGM6mb.sf2";
    // The test is skipped, not failed, when the font file is absent.
    if (!std::filesystem::exists(font))
        GTEST_SKIP() << "timgm6mb-soundfont is not installed";
    TempDir dir;
    dir.write("loop.wav", sawtoothWav(20000, 10000, 1000, 18999));
    Instance instance(&quietHost, dir.file("Tarvidonix.so"));
    instance.setSampleRate(44100.0f);
    instance.setBlockSize(256);
    // Both loads, the worker count and resume all happen before the first block, outside counting.
    ASSERT_TRUE(instance.partLoader().loadFileIntoPart(0, font, 0, true));
    ASSERT_TRUE(instance.partLoader().loadSampleIntoPart(1, dir.file("loop.wav"), 0, false));
    instance.setWorkerCount(2);
    instance.resume();
    Engine& e = *instance.engine();

    constexpr int kLongest = 1000;
    // There is one buffer per render output, each sized for the longest block, 1000 frames.
    std::vector<std::vector<float>> buffers(kRenderOutputs, std::vector<float>(kLongest));
    std::vector<float*> outputs;
    for (auto& b : buffers)
        outputs.push_back(b.data());

    bool partSounded[2] = {};
    float peak = 0;
    // Channel 1 plays the font (its program changing), channel 2 the loop;
    // notes start and stop on both, under pedal, bends and controllers.
    auto block = [&](int n, int frames) {
        // at = frames/3 splits the block: with 37 frames, events land at 0, 12, 24 and 36. The
        // list is not in offset order (12 comes before 0, 24 before 12), so processEvents gets the
        // events unsorted.
        const int at = frames / 3;
        // Both channels stop the note begun five blocks earlier: on channel 1, n=10 stops
        // 48+29%24=53, started at n=5. The program, sent only when n%16==0, is (n/16)%8*8, e.g. 16
        // at n=32 and 24 at n=48.
        VstMidiEvent events[] = {
            midiEvent(0, 0x90, 48 + n % 24, 100),
            midiEvent(at, 0x80, 48 + (n + 19) % 24, 0),
            midiEvent(at, 0x91, 36 + n % 30, 90),
            midiEvent(2 * at, 0x81, 36 + (n + 25) % 30, 0),
            midiEvent(at, 0xB0, 64, n % 8 < 4 ? 127 : 0),
            midiEvent(frames - 1, 0xB1, 64, n % 6 < 2 ? 127 : 0),
            midiEvent(at, 0xE0, 0, 64 + n % 16),
            midiEvent(2 * at, 0xE1, 127, 56 + n % 16),
            midiEvent(0, 0xB0, 1, n * 9 % 128),
            midiEvent(at, 0xB1, 74, n * 5 % 128),
            midiEvent(2 * at, 0xB1, 7, 80 + n % 40),
            midiEvent(frames - 1, 0xB0, 10, n * 3 % 128),
            midiEvent(0, 0xC0, n % 16 == 0 ? (n / 16) % 8 * 8 : 0, 0),
        };
        constexpr int kEvents = sizeof events / sizeof events[0];
        struct {
            int32_t numEvents;
            intptr_t reserved;
            VstEvent* events[kEvents];
        } list{kEvents, 0, {}};
        for (int i = 0; i < kEvents; ++i)
            list.events[i] = reinterpret_cast<VstEvent*>(&events[i]);
        // A program change on most blocks would only repeat the last one.
        list.numEvents = n % 16 == 0 ? kEvents : kEvents - 1;
        instance.processEvents(reinterpret_cast<const VstEvents*>(&list));
        instance.processReplacing(nullptr, outputs.data(), frames);
        for (int part = 0; part < 2; ++part)
            partSounded[part] |= e.parts[part].sounding != 0;
        for (int i = 0; i < frames; ++i)
            peak = std::max(peak, std::fabs(outputs[0][i]));
    };

    // The warm-up plays the announced length only: every other length is
    // met for the first time while counting.
    for (int n = 0; n < 32; ++n)
        block(n, 256);
    // 256 is the announced length; 100 is shorter, 37 is not a multiple of 8, and 512 and 1000 are
    // longer. Counting starts at n=32, so the first counted block has lengths[2]=37 frames, and
    // each length occurs 40 times.
    const int lengths[] = {256, 100, 37, 512, 1000};
    resetCounts();
    gCounting = true;
    for (int n = 32; n < 232; ++n)
        block(n, lengths[n % 5]);
    gCounting = false;

    // Only voices still active after the last block are looked at. One of them with threadSlot 1
    // shows that the second worker had voices.
    bool onSecondWorker = false;
    for (int i = 0; i < e.voiceHighWater; ++i)
        onSecondWorker |= e.voices[i].active && e.voices[i].threadSlot == 1;
    EXPECT_TRUE(partSounded[0] && partSounded[1]);
    EXPECT_GT(peak, 0.01f);
    EXPECT_TRUE(onSecondWorker);
    // No lock count: the hand-over to the workers waits on events, which
    // take a mutex.
    EXPECT_EQ(gAllocations, 0);
    EXPECT_EQ(gFrees, 0);
    EXPECT_EQ(gFileOpens, 0);
    EXPECT_EQ(gMaps, 0);
    instance.suspend();
}

TEST(AudioPath, StreamedVoicesAllocateNothing)
{
    // A part whose sample holds only its start in memory: voices take their
    // streams from the pool the hand-over made, and give them back.
    TempDir dir;
    Instance instance(&quietHost, dir.file("Tarvidonix.so"));
    instance.setSampleRate(44100.0f);
    instance.setBlockSize(256);
    instance.resume();
    dir.write("loop.wav", sawtoothWav(20000, 10000, 1000, 18999));
    ASSERT_TRUE(instance.partLoader().loadSampleIntoPart(0, dir.file("loop.wav"), 0, false));
    Engine& e = *instance.engine();
    Instrument* in = e.parts[0].instrument;
    ASSERT_NE(in, nullptr);
    // Cutting residentFrames to 512 while frames keep the full length leaves the rest of the
    // sample to its stream. replacePartInstrument then hands the changed instrument over.
    in->samples[0].residentFrames = 512;
    e.replacePartInstrument(0, in, 0); // handed over as an instrument that streams
    ASSERT_TRUE(e.streams.built());
    ASSERT_GT(in->samples[0].streamFile, 0);

    std::vector<std::vector<float>> buffers(32, std::vector<float>(256));
    std::vector<float*> outputs;
    for (auto& b : buffers)
        outputs.push_back(b.data());
    int streamedSeen = 0;
    resetCounts();
    gCounting = true;
    // Each block starts one note and stops the one started ten blocks before, since +30 and -10
    // agree mod 40: n=15 stops note 45, which began at n=5.
    for (int n = 0; n < 200; ++n) {
        VstMidiEvent events[2] = {midiEvent(0, 0x90, 40 + n % 40, 100), midiEvent(8, 0x80, 40 + (n + 30) % 40, 0)};
        struct {
            int32_t numEvents;
            intptr_t reserved;
            VstEvent* events[2];
        } list{2, 0, {reinterpret_cast<VstEvent*>(&events[0]), reinterpret_cast<VstEvent*>(&events[1])}};
        instance.processEvents(reinterpret_cast<const VstEvents*>(&list));
        // Every third block, starting at n=0, is 100 frames long; the rest are 256.
        instance.processReplacing(nullptr, outputs.data(), n % 3 ? 256 : 100);
        // streamedSeen adds one for each active streamed voice in each block, so any block with
        // such a voice makes it positive.
        for (int i = 0; i < e.voiceHighWater; ++i)
            streamedSeen += e.voices[i].active && e.voices[i].streamed;
    }
    gCounting = false;
    EXPECT_GT(streamedSeen, 0);
    EXPECT_EQ(gAllocations, 0);
    EXPECT_EQ(gFrees, 0);
    EXPECT_EQ(gFileOpens, 0);
    EXPECT_EQ(gMaps, 0);
    EXPECT_EQ(gLocks, 0);

    // Every stream comes back once its reads are over: the pool serves as
    // many voices as there are slots.
    instance.suspend();
    // The readers are stopped before the pool is drained. take returns null once the pool is
    // empty, which ends the loop.
    e.readers.stop();
    int taken = 0;
    while (VoiceStream* s = e.streams.take()) {
        (void)s;
        ++taken;
    }
    EXPECT_EQ(taken, kVoiceSlots);
}

TEST(AudioPath, MemoryRunningOutDuringARestoreIsARefusedCallNotACrash)
{
    TempDir dir;
    std::string chunk;
    {
        Instance source(&quietHost, dir.file("Tarvidonix.so"));
        dir.write("loop.wav", sawtoothWav(20000, 10000, 1000, 18999));
        ASSERT_TRUE(source.partLoader().loadSampleIntoPart(0, dir.file("loop.wav"), 0, false));
        void* data = nullptr;
        const int bytes = source.getChunk(&data, false);
        chunk.assign(static_cast<const char*>(data), size_t(bytes));
    }
    Instance instance(&quietHost, dir.file("Tarvidonix.so"));
    AEffect* effect = instance.effect();
    instance.setBlockSize(256);
    instance.resume();
    int refused = 0;
    // Seven restores run, each with gThrowAfter set to a different count. A refused restore
    // answers 0 and must leave part 0 without an instrument; any other answer must be the full
    // chunk size. busy must be false either way.
    for (int after : {0, 1, 3, 10, 30, 100, 300}) {
        intptr_t answer = -1;
        gThrowAfter = after;
        EXPECT_NO_THROW(answer = effect->dispatcher(effect, effSetChunk, 0, intptr_t(chunk.size()), chunk.data(), 0));
        // gThrowAfter goes back to -1 right after each call, and the checks, the next iteration
        // and the final restore all run with that value.
        gThrowAfter = -1;
        if (answer == 0) {
            ++refused;
            EXPECT_EQ(instance.engine()->parts[0].instrument, nullptr) << after; // the default state, not half of one
        } else {
            EXPECT_EQ(answer, intptr_t(chunk.size())) << after;
        }
        EXPECT_FALSE(instance.engine()->busy) << after;
    }
    // At least one of the seven counts must make the restore fail.
    EXPECT_GT(refused, 0);

    // The instrument still restores and plays.
    ASSERT_EQ(effect->dispatcher(effect, effSetChunk, 0, intptr_t(chunk.size()), chunk.data(), 0), intptr_t(chunk.size()));
    std::vector<std::vector<float>> buffers(32, std::vector<float>(256));
    std::vector<float*> outputs;
    for (auto& b : buffers)
        outputs.push_back(b.data());
    VstMidiEvent on = midiEvent(0, 0x90, 60, 100);
    struct {
        int32_t numEvents;
        intptr_t reserved;
        VstEvent* events[2];
    } list{1, 0, {reinterpret_cast<VstEvent*>(&on), nullptr}};
    instance.processEvents(reinterpret_cast<const VstEvents*>(&list));
    float peak = 0;
    // Four 256-frame blocks follow a single note-on, and the peak is taken from the first output
    // buffer only.
    for (int block = 0; block < 4; ++block) {
        instance.processReplacing(nullptr, outputs.data(), 256);
        for (float x : buffers[0])
            peak = std::max(peak, std::fabs(x));
    }
    EXPECT_GT(peak, 0.01f);
}

} // namespace
} // namespace tv::test
