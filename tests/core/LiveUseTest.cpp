// The instrument in live use, driven as a host drives it: an audio thread
// renders block after block while the host's other thread (and the editor's
// loader) saves the song, loads into other parts, changes the block size,
// suspends or reloads. A part that is not being changed must never fall
// silent, and no MIDI the player sent may be lost on the way: a lost pedal
// or note-off hangs a note until the song stops. Every check is on what the
// instance plays, never on how long anything took.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "plugin/vst2/Instance.h"
#include "editor/EditorLoader.h"
#include "state/BankText.h"
#include "support/HostAudio.h"
#include "support/QuietHost.h"
#include "support/SampleFileWriter.h"
#include "support/SoundFontWriter.h"
#include "support/TempDir.h"
#include "support/Wait.h"

namespace tv::test {
namespace {

using namespace vst2;

constexpr const char* kSmallFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";
constexpr const char* kBigFont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
constexpr int kFrames = 128;
constexpr int kKey = 60;
// A held note plays far above this; a block the instance left empty is 0.
constexpr float kSounds = 0.01f;
constexpr float kQuiet = 1e-4f;
// Enough blocks for a released note to die away (about 0.6 s), and for one
// held by the pedal to show that it still sounds.
constexpr int kReleaseBlocks = 200;

VstMidiEvent noteOn(int channel, int key = kKey) { return midiEvent(0, 0x90 | channel, key, 100); }
VstMidiEvent noteOff(int channel, int key = kKey) { return midiEvent(0, 0x80 | channel, key, 0); }
VstMidiEvent pedal(int channel, int value) { return midiEvent(0, 0xB0 | channel, 64, value); }
VstMidiEvent bend(int channel, int lsb, int msb) { return midiEvent(0, 0xE0 | channel, lsb, msb); }

// The same tone as a one-preset SoundFont, which loads through the
// instrument pipeline (and so reports its progress).
std::string loopedToneFont()
{
    SoundFontWriter w;
    const int sample = w.sample("Tone", 2000, 100, 1900);
    for (size_t i = 0; i < w.samples[size_t(sample)].frames.size(); ++i)
        w.samples[size_t(sample)].frames[i] =
            int16_t(std::lround(16000.0 * std::sin(2.0 * std::numbers::pi * double(i % 100) / 100.0)));
    const int instrument = w.instrument("Tone");
    constexpr int kSampleModes = 54;
    w.zone(instrument, sample, {sfGen(kSampleModes, 1)});
    w.layer(w.preset("Tone"), instrument);
    return w.file();
}

// Polled closely: the audio thread's blocks are a few milliseconds apart.
constexpr Polling kClosely{std::chrono::microseconds(200), std::chrono::seconds(20)};

// The last block's peak on the main pair after `events` and the blocks a
// release needs.
float lastAfterRelease(Instance& instance, Outputs& out, std::initializer_list<VstMidiEvent> events)
{
    float last = playBlock(instance, out, kFrames, 0, events);
    for (int i = 0; i < kReleaseBlocks; ++i)
        last = playBlock(instance, out, kFrames, 0);
    return last;
}

// Holds the next instrument load at its first progress report until the
// test lets it go: what the test does meanwhile happens while the load runs,
// however fast the machine reads the file.
class LoadPause {
public:
    explicit LoadPause(Instance& instance) : loader_(instance.partLoader().loader)
    {
        loader_.onProgress = [this](const InstrumentLoader&) {
            if (!started_.exchange(true))
                waitUntil([this] { return letGo_.load(); }, kClosely);
        };
    }
    // Only once the loading thread has ended.
    ~LoadPause() { loader_.onProgress = nullptr; }
    bool waitStarted() { return waitUntil([this] { return started_.load(); }, kClosely); }
    void letGo() { letGo_ = true; }

private:
    InstrumentLoader& loader_;
    std::atomic<bool> started_{false};
    std::atomic<bool> letGo_{false};
};

struct LiveUse : ::testing::Test {
    // The host's thread, and the loads it starts, run beside the audio
    // thread, as on a machine whose audio thread has a core to itself.
    BesideTheAudioCore beside;
    TempDir dir;
    Instance instance{&quietHost, dir.file("Tarvidonix.so")};
    std::string tone;

    void SetUp() override
    {
        dir.write("tone.wav", sineWav(2000, 16000, 0, 1999));
        tone = dir.file("tone.wav");
        instance.setSampleRate(44100.0f);
        instance.setBlockSize(kFrames);
        instance.resume();
        ASSERT_TRUE(instance.partLoader().loadSampleIntoPart(0, tone, 0, false));
    }
    void TearDown() override { instance.suspend(); }

    Part& part(int index) { return instance.engine()->parts[index]; }
    bool noVoices() { return instance.summary().voices.load() == 0; }
};

TEST_F(LiveUse, SavingTheSongNeverSilencesAHeldNote)
{
    for (int k = 1; k < kMidiParts; ++k)
        ASSERT_TRUE(instance.partLoader().loadSampleIntoPart(k, tone, 0, false));
    AudioThread audio(instance, kFrames, 0);
    audio.send({noteOn(0)});
    const int first = audio.waitForSound(kSounds);
    ASSERT_GE(first, 0) << "the held note never sounded";

    // A host saving its project now and then, a few hundred times.
    int chunkBytes = 0;
    for (int i = 0; i < 400; ++i) {
        void* data = nullptr;
        chunkBytes = instance.getChunk(&data, false);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(audio.waitBlocks(2));
    audio.stop();
    EXPECT_GT(chunkBytes, 0);
    EXPECT_EQ(audio.quietBlocksFrom(first, kQuiet), 0)
        << "of " << audio.peaks().size() - size_t(first) << " blocks while the host read the state";
}

TEST_F(LiveUse, LoadingAnotherPartFromTheEditorNeverSilencesAHeldNote)
{
    // Part 1 on its own pair: only its sound is watched.
    part(0).Out = 1;
    EditorLoader loader(instance);
    AudioThread audio(instance, kFrames, 1);
    audio.send({noteOn(0)});
    const int first = audio.waitForSound(kSounds);
    ASSERT_GE(first, 0) << "the held note never sounded on its own pair";

    unsigned loads = 0;
    for (int i = 0; i < 12; ++i) {
        const bool queued = i % 2 ? loader.loadFile(1, kSmallFont, i, false) : loader.loadSample(1, tone);
        ASSERT_TRUE(queued) << "load " << i;
        ++loads;
        ASSERT_TRUE(waitUntil([&] { return loader.finishedLoads() == loads; }, kClosely)) << "load " << i << " never ended";
    }
    ASSERT_TRUE(audio.waitBlocks(2));
    audio.stop();
    EXPECT_NE(part(1).instrument, nullptr);
    EXPECT_EQ(audio.quietBlocksFrom(first, kQuiet), 0)
        << "of " << audio.peaks().size() - size_t(first) << " blocks while part 2 loaded";
}

// What the pedal does when the host sends it while the instance is
// suspended (a stand-alone host keeps passing MIDI on while its device is
// being changed).
struct SuspendedPedal {
    const char* name;
    bool downBeforeSuspend;
    std::vector<int> whileSuspended; // CC64 values
    bool pedalHoldsTheNote;
};

void PrintTo(const SuspendedPedal& c, std::ostream* out)
{
    *out << c.name;
}

class PedalWhileSuspended : public LiveUse, public ::testing::WithParamInterface<SuspendedPedal> {};

TEST_P(PedalWhileSuspended, IsTakenAndActsOnTheNextNotes)
{
    const SuspendedPedal& c = GetParam();
    Outputs out(kFrames);
    if (c.downBeforeSuspend)
        playBlock(instance, out, kFrames, 0, {pedal(0, 127)});
    instance.suspend();
    for (int value : c.whileSuspended) {
        EventList list;
        list.add(pedal(0, value));
        instance.processEvents(list.list());
    }
    instance.resume();
    playBlock(instance, out, kFrames, 0);

    float peak = playBlock(instance, out, kFrames, 0, {noteOn(0)});
    for (int i = 0; i < 8; ++i)
        peak = std::max(peak, playBlock(instance, out, kFrames, 0));
    ASSERT_GT(peak, kSounds) << "the note never sounded";

    float last = lastAfterRelease(instance, out, {noteOff(0)});
    if (c.pedalHoldsTheNote) {
        EXPECT_GT(last, kSounds) << "the pedal sent while suspended did not hold the note";
        last = lastAfterRelease(instance, out, {pedal(0, 0)});
    }
    EXPECT_LT(last, kQuiet) << "the note hangs";
    EXPECT_TRUE(noVoices());
}

INSTANTIATE_TEST_SUITE_P(
    Table, PedalWhileSuspended,
    ::testing::Values(SuspendedPedal{"LiftedWhileSuspended", true, {0}, false},
                      SuspendedPedal{"PressedAndLiftedWhileSuspended", false, {127, 0}, false},
                      SuspendedPedal{"PressedWhileSuspended", false, {127}, true}),
    [](const ::testing::TestParamInfo<SuspendedPedal>& info) { return std::string(info.param.name); });

TEST_F(LiveUse, NoteOffWhileTheBlockSizeWaitsForALoadIsNotLost)
{
    AudioThread audio(instance, kFrames, 0);
    audio.send({noteOn(0)});
    ASSERT_GE(audio.waitForSound(kSounds), 0) << "the note never sounded";

    LoadPause pause(instance);
    std::atomic<bool> loaded{false}, loadEnded{false};
    std::thread loading([&] {
        loaded = instance.partLoader().loadFileIntoPart(2, kBigFont, 0, true);
        loadEnded = true;
    });
    const bool loadStarted = pause.waitStarted();

    // The host changes the block size while the load runs...
    std::atomic<bool> sizing{false}, sized{false};
    std::thread host([&] {
        sizing = true;
        instance.setBlockSize(512);
        sized = true;
    });
    waitUntil([&] { return sizing.load(); }, kClosely);
    // ...and, a moment later, the player lets go of the key.
    waitUntil([&] { return sized.load(); }, {std::chrono::microseconds(200), std::chrono::milliseconds(10)});
    const bool loadStillRunning = !loadEnded.load();
    audio.send({noteOff(0)});
    const bool noteOffSent = audio.waitBlocks(2);
    pause.letGo();
    loading.join();
    host.join();

    ASSERT_TRUE(loadStarted) << "the load never reported progress";
    ASSERT_TRUE(loadStillRunning);
    ASSERT_TRUE(noteOffSent) << "the audio thread stopped rendering";
    EXPECT_TRUE(loaded) << "the big font did not load";
    ASSERT_TRUE(audio.waitBlocks(kReleaseBlocks));
    audio.stop();
    EXPECT_LT(audio.peaks().back(), kQuiet) << "the note hangs: its note-off was lost";
    EXPECT_FALSE(instance.summary().keySounds(0, kKey));
    EXPECT_TRUE(noVoices());
}

// The player's pedal and bend before a reload of the part, and what the
// player changes while the reload runs: afterwards the part plays on with
// the controllers as the player last set them.
struct ReloadControllers {
    const char* name;
    std::vector<VstMidiEvent> duringReload;
    int pedal;
    int bend;
};

void PrintTo(const ReloadControllers& c, std::ostream* out)
{
    *out << c.name;
}

class ReloadKeepsControllers : public LiveUse, public ::testing::WithParamInterface<ReloadControllers> {};

TEST_P(ReloadKeepsControllers, AsThePlayerLastSetThem)
{
    const ReloadControllers& c = GetParam();
    dir.write("tone.sf2", loopedToneFont());
    ASSERT_TRUE(instance.partLoader().loadFileIntoPart(0, dir.file("tone.sf2"), 0, false));
    {
        AudioThread audio(instance, kFrames, 0);
        audio.send({pedal(0, 127), bend(0, 0, 96)});
        ASSERT_TRUE(audio.waitBlocks(2));

        LoadPause pause(instance);
        std::atomic<bool> reloaded{false};
        std::thread loading(
            [&] { reloaded = reloadPart(instance.keeper(), *instance.engine(), instance.partLoader(), 0); });
        const bool started = pause.waitStarted();
        for (const VstMidiEvent& e : c.duringReload)
            audio.send({e});
        const bool sent = audio.waitBlocks(2);
        pause.letGo();
        loading.join();
        ASSERT_TRUE(started) << "the reload never reported progress";
        ASSERT_TRUE(sent) << "the audio thread stopped rendering";
        ASSERT_TRUE(reloaded);
        ASSERT_TRUE(audio.waitBlocks(2));
    }
    EXPECT_EQ(part(0).sustainPedal, c.pedal);
    EXPECT_EQ(part(0).pitchBend, c.bend);

    // And the pedal acts as it was left.
    Outputs out(kFrames);
    playBlock(instance, out, kFrames, 0, {noteOn(0)});
    for (int i = 0; i < 8; ++i)
        playBlock(instance, out, kFrames, 0);
    float last = lastAfterRelease(instance, out, {noteOff(0)});
    if (c.pedal >= 64) {
        EXPECT_GT(last, kSounds) << "the pedal held down through the reload did not hold the note";
        last = lastAfterRelease(instance, out, {pedal(0, 0)});
    }
    EXPECT_LT(last, kQuiet) << "the note hangs";
    EXPECT_TRUE(noVoices());
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReloadKeepsControllers,
    ::testing::Values(ReloadControllers{"BendMovedDuringReload", {bend(0, 0, 32)}, 127, (32 - 64) * 128},
                      ReloadControllers{"PedalLiftedDuringReload", {pedal(0, 0)}, 0, (96 - 64) * 128},
                      ReloadControllers{"NothingChangedDuringReload", {}, 127, (96 - 64) * 128}),
    [](const ::testing::TestParamInfo<ReloadControllers>& info) { return std::string(info.param.name); });

} // namespace
} // namespace tv::test
