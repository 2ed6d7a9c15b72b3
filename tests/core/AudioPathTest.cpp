// The audio thread's calls must not allocate: count every operator new made
// while the host's event list and block requests are handled.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "core/Instance.h"
#include "engine/Voices.h"
#include "model/Sample.h"
#include "support/SampleFileWriter.h"
#include "support/TempDir.h"

namespace {

std::atomic<bool> gCounting{false};
std::atomic<int> gAllocations{0};
std::atomic<int> gLocks{0};

void* countedAlloc(std::size_t size)
{
    if (gCounting)
        ++gAllocations;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

} // namespace

// Every mutex a test thread takes while counting is counted too.
extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    using Lock = int (*)(pthread_mutex_t*);
    static const Lock next = reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    if (gCounting)
        ++gLocks;
    return next(mutex);
}

void* operator new(std::size_t size)
{
    return countedAlloc(size);
}
void* operator new[](std::size_t size)
{
    return countedAlloc(size);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace tv::test {
namespace {

using namespace vst2;

intptr_t quietHost(AEffect*, int32_t opcode, int32_t, intptr_t, void*, float)
{
    return opcode == audioMasterVersion ? kVstVersion : 0;
}

VstMidiEvent midi(int delta, int status, int d1, int d2)
{
    VstMidiEvent e{};
    e.type = kVstMidiType;
    e.byteSize = 24;
    e.deltaFrames = delta;
    e.midiData[0] = char(status);
    e.midiData[1] = char(d1);
    e.midiData[2] = char(d2);
    return e;
}

TEST(AudioPath, EventsAndBlocksAllocateNothing)
{
    TempDir dir;
    Instance instance(&quietHost, dir.file("Tarvidonix.so"));
    instance.setSampleRate(44100.0f);
    instance.setBlockSize(256);
    instance.resume();

    VstMidiEvent events[] = {midi(0, 0x90, 60, 100), midi(6, 0xB0, 7, 90), midi(10, 0xE0, 0, 80),
                             midi(100, 0x80, 60, 0), midi(-3, 0xC0, 5, 0)};
    struct {
        int32_t numEvents;
        intptr_t reserved;
        VstEvent* events[5];
    } list{5, 0, {}};
    for (int i = 0; i < 5; ++i)
        list.events[i] = reinterpret_cast<VstEvent*>(&events[i]);

    std::vector<std::vector<float>> buffers(40, std::vector<float>(256));
    std::vector<float*> outputs;
    for (auto& b : buffers)
        outputs.push_back(b.data());

    gAllocations = 0;
    gCounting = true;
    for (int block = 0; block < 8; ++block) {
        instance.processEvents(reinterpret_cast<const VstEvents*>(&list));
        instance.processReplacing(nullptr, outputs.data(), block % 2 ? 256 : 100);
    }
    gCounting = false;
    EXPECT_EQ(gAllocations, 0);
    instance.suspend();
}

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
    in.presets[0].zones[1].exclusiveGroup = 2;
    in.presets[0].zones[1].cutoff = 500;
    in.presets[0].zones[1].filterEnvRatio = 3;
    in.sampleCount = 1;
    in.samples = new Sample[1]();
    in.samples[0].channels = 2;
    in.samples[0].format = kFormatS24;
    in.samples[0].sampleRate = 48000;
    in.samples[0].frames = in.samples[0].residentFrames = 10000;
    e.parts[0].instrument = &in;
    e.PolyphonyLimiter = 8;

    gAllocations = 0;
    gCounting = true;
    for (int round = 0; round < 20; ++round) {
        noteOn(e, 0, 40 + round, 100, round * 4);
        if (round % 3 == 0)
            noteOff(e, 0, 40 + round - 3, 8);
        if (round == 10) {
            e.parts[0].sustainPedal = 127;
            sustainChanged(e, 0, 0);
        }
    }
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
    std::string data;
    for (int i = 0; i < 20000; ++i) {
        const int16_t v = int16_t(10000 * ((i % 100) - 50) / 50);
        data += char(v & 0xff);
        data += char((v >> 8) & 0xff);
    }
    dir.write("loop.wav", wavFile(riffChunk("fmt ", wavFmt(1, 1, 44100, 16)) + riffChunk("data", data) +
                                  riffChunk("smpl", wavSmpl(1, 1000, 18999))));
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
    auto block = [&](int n) {
        VstMidiEvent events[4] = {midi(0, 0x90, 30 + n % 60, 100), midi(16, 0x80, 30 + (n + 40) % 60, 0),
                                  midi(32, 0xB0, 64, n % 8 < 4 ? 127 : 0), midi(64, 0xE0, 0, 64 + n % 20)};
        struct {
            int32_t numEvents;
            intptr_t reserved;
            VstEvent* events[4];
        } list{4, 0, {}};
        for (int i = 0; i < 4; ++i)
            list.events[i] = reinterpret_cast<VstEvent*>(&events[i]);
        instance.processEvents(reinterpret_cast<const VstEvents*>(&list));
        instance.processReplacing(nullptr, outputs.data(), 256);
    };
    for (int n = 0; n < 100; ++n)
        block(n); // warm-up
    gAllocations = 0;
    gLocks = 0;
    gCounting = true;
    for (int n = 100; n < 300; ++n)
        block(n);
    gCounting = false;
    int sounding = 0;
    for (int i = 0; i < kVoiceSlots; ++i)
        sounding += e.voices[i].active;
    EXPECT_GT(sounding, 20);
    EXPECT_EQ(gAllocations, 0);
    EXPECT_EQ(gLocks, 0);
    instance.suspend();
}

} // namespace
} // namespace tv::test
