// The audio thread's calls must not allocate: count every operator new made
// while the host's event list and block requests are handled.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "core/Instance.h"
#include "support/TempDir.h"

namespace {

std::atomic<bool> gCounting{false};
std::atomic<int> gAllocations{0};

void* countedAlloc(std::size_t size)
{
    if (gCounting)
        ++gAllocations;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

} // namespace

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

} // namespace
} // namespace tv::test
