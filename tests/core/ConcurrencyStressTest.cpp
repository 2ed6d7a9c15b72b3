// The audio thread and the loading side at once, as a host drives them: one
// thread plays notes and controllers through the instance in changing block
// lengths while another loads files into sounding parts, restores banks,
// reads the bank back and changes the block size; and the editor meanwhile,
// reading the engine to draw it, changing the render workers, saving the
// multi and reloading parts. Under ThreadSanitizer any unsynchronised
// hand-over between them is a failure; in the other builds the test fails
// by crashing or by a part that stays silent afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "plugin/vst2/Instance.h"
#include "editor/EngineSnapshot.h"
#include "engine/Handover.h"
#include "state/BankText.h"
#include "state/Multi.h"
#include "support/HostAudio.h"
#include "support/SampleFileWriter.h"
#include "support/QuietHost.h"
#include "support/TempDir.h"

namespace tv::test {
namespace {

using namespace vst2;

constexpr const char* kFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";
constexpr int kHostBlocks[] = {256, 100, 37, 512}; // larger than announced, and not multiples of 8
constexpr int kLargestBlock = 512;
constexpr int kDropKey = 72;

std::string bankOf(Instance& instance)
{
    void* data = nullptr;
    const int bytes = instance.getChunk(&data, false);
    return data && bytes > 0 ? std::string(static_cast<const char*>(data), size_t(bytes)) : std::string();
}

// Everything a host sends in one block on the audio thread: notes on four
// channels, the sustain pedal, volume, pan, modulation, pitch bend and now
// and then a program change. Volume never reaches 0, so a part that stays
// silent afterwards is not the controllers' doing.
void hostBlockEvents(EventList& events, int block, int frames)
{
    events.clear();
    const int channel = block % 4;
    const int at = (block * 13) % frames;
    const int key = 48 + (block * 7) % 30;
    events.add(midiEvent(at, 0x90 | channel, key, 60 + block % 60));
    events.add(midiEvent(frames - 1, 0x80 | channel, 48 + ((block - 8) * 7 + 120) % 30, 0));
    if (block % 8 == 0)
        events.add(midiEvent(0, 0xB0 | channel, 64, block % 16 == 0 ? 127 : 0));
    events.add(midiEvent(at / 2, 0xB0 | channel, 7, 64 + block % 64));
    events.add(midiEvent(at / 3, 0xB0 | channel, 10, (block * 5) % 128));
    events.add(midiEvent(at / 4, 0xB0 | channel, 1, (block * 3) % 128));
    events.add(midiEvent(frames / 2, 0xE0 | channel, block % 128, (block / 3) % 128));
    if (block % 32 == 31)
        events.add(midiEvent(frames - 1, 0xC0 | channel, (block / 32) % 8, 0));
}

// The host's audio thread: blocks of changing lengths with the events above,
// back to back for `length`; then `stop`.
void playHostBlocks(Instance& instance, std::chrono::milliseconds length, std::atomic<int>& blocksPlayed,
                    std::atomic<bool>& stop)
{
    EventList events;
    Outputs out(kLargestBlock);
    const auto end = std::chrono::steady_clock::now() + length;
    for (int block = 0; std::chrono::steady_clock::now() < end; ++block) {
        const int frames = kHostBlocks[block % 4];
        hostBlockEvents(events, block, frames);
        instance.processEvents(events.list());
        instance.processReplacing(nullptr, out.pointers.data(), frames);
        ++blocksPlayed;
    }
    stop = true;
}

// One note on a part after everything else has stopped: the loudest sample
// of the first blocks it sounds in.
float notePeak(Instance& instance, int channel, int key)
{
    instance.suspend(); // ends whatever still rings from the stress
    instance.resume();
    Outputs out(kLargestBlock);
    // What the loading side handed over may reach the audio thread only at a
    // block's start, and a host keeps asking for blocks.
    for (int block = 0; block < 2; ++block)
        instance.processReplacing(nullptr, out.pointers.data(), 256);
    EventList events;
    events.add(midiEvent(0, 0xB0 | channel, 64, 0));
    events.add(midiEvent(0, 0xB0 | channel, 7, 100));
    events.add(midiEvent(0, 0xB0 | channel, 10, 64));
    events.add(midiEvent(0, 0xB0 | channel, 1, 0));
    events.add(midiEvent(0, 0xE0 | channel, 0, 64));
    events.add(midiEvent(0, 0xC0 | channel, 0, 0));
    events.add(midiEvent(0, 0x90 | channel, key, 100));
    instance.processEvents(events.list());
    float peak = 0;
    for (int block = 0; block < 8; ++block) {
        instance.processReplacing(nullptr, out.pointers.data(), 256);
        peak = std::max(peak, out.peak(256));
    }
    return peak;
}

TEST(ConcurrencyStress, LoadsRestoresAndBlockSizeChangesWhilePlaying)
{
    TempDir dir;
    const std::string tone = dir.file("tone.wav");
    dir.write("streamed.wav", sineWav(88200, 12000, 44100, 88199));
    const std::string streamed = dir.file("streamed.wav");
    dir.write("tone.wav", sineWav(2000, 16000, 0, 1999));

    // A bank made elsewhere, as a host restores a saved song: other parts,
    // one preset of the font instead of the whole font.
    std::string donorBank;
    {
        Instance donor(&quietHost, dir.file("Donor.so"));
        donor.setSampleRate(44100.0f);
        ASSERT_TRUE(donor.partLoader().loadSampleIntoPart(3, tone, 0, false));
        ASSERT_TRUE(donor.partLoader().loadFileIntoPart(4, kFont, 0, false));
        donorBank = bankOf(donor);
    }
    ASSERT_FALSE(donorBank.empty());

    Instance instance(&quietHost, dir.file("Tarvidonix.so"));
    instance.setSampleRate(44100.0f);
    instance.setBlockSize(256);
    instance.resume();
    std::string ownBank = bankOf(instance);

    std::atomic<bool> stop{false};
    std::atomic<int> blocksPlayed{0};
    int iterations = 0;
    bool loadsHeld = true;

    std::thread audio([&] { playHostBlocks(instance, std::chrono::seconds(3), blocksPlayed, stop); });

    // The loading side checks for the end only after a round, so the last
    // thing that touched parts 0 and 1 is a load of a file into them.
    std::thread loading([&] {
        PartLoader& loader = instance.partLoader();
        const int sizes[] = {128, 256, 512};
        do {
            instance.setChunk(donorBank.data(), int(donorBank.size()), false);
            instance.setBlockSize(sizes[iterations % 3]);
            bankOf(instance);
            instance.setChunk(ownBank.data(), int(ownBank.size()), false);
            instance.setBlockSize(sizes[(iterations + 1) % 3]);
            loadsHeld &= loader.loadFileIntoPart(0, kFont, 0, true);
            loadsHeld &= loader.loadSampleIntoPart(1, tone, 0, false);
            // Onto a part the audio thread is playing.
            loadsHeld &= loader.loadSampleIntoPart(1, tone, kDropKey, true);
            // A part that plays from disk, and loops smoothed while they sound.
            instance.engine()->parts[2].PatchStreaming = 100;
            loadsHeld &= loader.loadSampleIntoPart(2, streamed, 0, false);
            instance.engine()->setXFade(0, iterations % 2 ? 300 : 0);
            instance.engine()->setXFade(2, iterations % 2 ? 0 : 1000);
            ownBank = bankOf(instance);
            ++iterations;
        } while (!stop);
    });

    audio.join();
    loading.join();

    EXPECT_GT(blocksPlayed.load(), 0);
    EXPECT_GT(iterations, 0);
    EXPECT_TRUE(loadsHeld) << "a load into a part failed while audio ran";
    EXPECT_GT(notePeak(instance, 0, 60), 0.01f) << "the whole font in part 1 is silent";
    EXPECT_GT(notePeak(instance, 1, kDropKey), 0.01f) << "the dropped key in part 2 is silent";
    instance.suspend();
}


// The editor's side at the same time as the host's: the window reads the
// engine for drawing over and over, the Multiprocessing setting starts
// render workers and changes their count, and the host thread changes the
// block size, saves the multi and reloads parts from their files. Each runs
// on its own thread, as the editor's loader, its window and the host do.
TEST(ConcurrencyStress, EditorReadsWorkerChangesSavesAndReloadsWhilePlaying)
{
    TempDir dir;
    dir.write("tone.wav", sineWav(2000, 16000, 0, 1999));
    const std::string tone = dir.file("tone.wav");
    const std::string song = dir.file("song.spf");

    Instance instance(&quietHost, dir.file("Tarvidonix.so"));
    instance.setSampleRate(44100.0f);
    instance.setBlockSize(256);
    instance.resume();
    Engine& engine = *instance.engine();
    PartLoader& loader = instance.partLoader();
    ASSERT_TRUE(loader.loadFileIntoPart(0, kFont, 0, false));
    ASSERT_TRUE(loader.loadSampleIntoPart(1, tone, 0, false));
    ASSERT_TRUE(loader.loadSampleIntoPart(2, tone, kDropKey, true));
    ASSERT_TRUE(loader.loadFileIntoPart(3, kFont, 0, true));

    std::atomic<bool> stop{false};
    std::atomic<int> blocksPlayed{0}, snapshots{0}, workerChanges{0};

    std::thread audio([&] { playHostBlocks(instance, std::chrono::milliseconds(2500), blocksPlayed, stop); });

    // The window: what it draws, taken whenever no load is in the way.
    std::thread window([&] {
        EngineSnapshot snapshot;
        for (int i = 0; !stop; ++i) {
            if (takeSnapshot(engine, i % kMidiParts, snapshot))
                ++snapshots;
            readBlockSummary(instance.summary(), i % kMidiParts, snapshot);
            std::this_thread::yield();
        }
    });

    // The Multiprocessing menu, chosen again and again, as its command does
    // it: the workers start first, then blocks are told how many to use.
    std::thread workers([&] {
        const int counts[] = {2, 8, 0, 4, 2, 0};
        for (int i = 0; !stop; ++i) {
            const int count = counts[i % 6];
            {
                LoadingLock lock(engine.handover);
                instance.setWorkerCount(count);
            }
            ++workerChanges;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    // The host thread, and the editor's loader saving and reloading.
    const int sizes[] = {128, 512, 256};
    int rounds = 0;
    bool savesHeld = true, reloadsHeld = true;
    do {
        instance.setBlockSize(sizes[rounds % 3]);
        {
            LoadingLock lock(engine.handover);
            savesHeld &= saveMulti(instance.keeper(), engine, loader, song);
        }
        reloadsHeld &= reloadPart(instance.keeper(), engine, loader, rounds % 2);
        instance.setBlockSize(sizes[(rounds + 1) % 3]);
        reloadsHeld &= reloadPart(instance.keeper(), engine, loader, 3);
        ++rounds;
    } while (!stop);

    audio.join();
    window.join();
    workers.join();

    EXPECT_GT(blocksPlayed.load(), 0);
    EXPECT_GT(snapshots.load(), 0);
    EXPECT_GT(workerChanges.load(), 0);
    EXPECT_GT(rounds, 0);
    EXPECT_TRUE(savesHeld) << "the multi was not saved";
    EXPECT_TRUE(reloadsHeld) << "a reload left its part empty";
    EXPECT_GT(dir.read("song.spf").size(), 0u);
    EXPECT_GT(notePeak(instance, 0, 60), 0.01f) << "the reloaded preset in part 1 is silent";
    EXPECT_GT(notePeak(instance, 1, 60), 0.01f) << "the reloaded sample in part 2 is silent";
    EXPECT_GT(notePeak(instance, 3, 60), 0.01f) << "the reloaded whole font in part 4 is silent";
    instance.suspend();
}

} // namespace
} // namespace tv::test
