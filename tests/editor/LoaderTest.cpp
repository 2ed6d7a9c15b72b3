// Loads started from the editor: on the loader's own thread, one at a time,
// never in the middle of another load or a restore of the host's state.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/Instance.h"
#include "editor/EditorLoader.h"
#include "engine/Handover.h"
#include "support/QuietHost.h"
#include "support/SampleFileWriter.h"
#include "support/TempDir.h"

namespace tv::test {
namespace {

using namespace vst2;

std::string sawtooth()
{
    std::string data;
    for (int i = 0; i < 8000; ++i) {
        const int16_t v = int16_t(12000 * ((i % 100) - 50) / 50);
        data += char(v & 0xff);
        data += char((v >> 8) & 0xff);
    }
    return wavFile(riffChunk("fmt ", wavFmt(1, 1, 44100, 16)) + riffChunk("data", data));
}

bool waitFor(const std::function<bool()>& done)
{
    for (int i = 0; i < 4000 && !done(); ++i)
        ::usleep(5000);
    return done();
}

// The peak of a block after a note-on on `channel` (0-based).
float peakAfterNote(Instance& instance, int channel)
{
    std::vector<std::vector<float>> buffers(size_t(instance.effect()->numOutputs), std::vector<float>(512));
    std::vector<float*> outputs;
    for (auto& b : buffers)
        outputs.push_back(b.data());
    VstMidiEvent on = midiEvent(0, 0x90 | channel, 60, 110);
    struct {
        int32_t numEvents;
        intptr_t reserved;
        VstEvent* events[2];
    } list{1, 0, {reinterpret_cast<VstEvent*>(&on), nullptr}};
    instance.processEvents(reinterpret_cast<const VstEvents*>(&list));
    float peak = 0;
    for (int block = 0; block < 4; ++block) {
        instance.processReplacing(nullptr, outputs.data(), 512);
        for (int c = 0; c < 2; ++c)
            for (float s : buffers[size_t(c)])
                peak = std::max(peak, std::abs(s));
    }
    return peak;
}

struct LoaderFixture : ::testing::Test {
    TempDir dir;
    Instance instance{&quietHost, dir.file("Tarvidonix.so")};

    void SetUp() override
    {
        dir.write("saw.wav", sawtooth());
        instance.setSampleRate(44100.0f);
        instance.setBlockSize(512);
        instance.resume();
    }
};

TEST_F(LoaderFixture, LoadsOnItsOwnThreadOneAtATimeAndThePartPlaysIt)
{
    EditorLoader loader(instance);
    {
        // While other loading-side work holds the engine, the load waits for
        // it on the loader's thread: the caller is not held up, and a second
        // request meanwhile is refused.
        LoadingLock other(instance.engine()->handover);
        ASSERT_TRUE(loader.loadSample(2, dir.file("saw.wav")));
        EXPECT_TRUE(loader.loading());
        EXPECT_FALSE(loader.loadSample(3, dir.file("saw.wav")));
        EXPECT_FALSE(loader.loadFile(3, dir.file("saw.wav"), 0, false));
        EXPECT_EQ(loader.finishedLoads(), 0u);
    }
    ASSERT_TRUE(waitFor([&] { return loader.finishedLoads() == 1; }));
    EXPECT_FALSE(loader.loading());
    EXPECT_EQ(loader.progress(), 0.0);
    ASSERT_NE(instance.engine()->parts[2].instrument, nullptr);
    EXPECT_EQ(instance.engine()->parts[3].instrument, nullptr);
    EXPECT_GT(peakAfterNote(instance, 2), 0.01f);

    // The next request is taken again.
    ASSERT_TRUE(loader.loadFile(3, dir.file("saw.wav"), 0, false));
    ASSERT_TRUE(waitFor([&] { return loader.finishedLoads() == 2; }));
    EXPECT_NE(instance.engine()->parts[3].instrument, nullptr);
}

TEST_F(LoaderFixture, RefusesWhileTheStateIsRestoredAndOutsideTheParts)
{
    EditorLoader loader(instance);
    instance.engine()->busy = 1;
    EXPECT_FALSE(loader.loadSample(0, dir.file("saw.wav")));
    instance.engine()->busy = 0;
    EXPECT_FALSE(loader.loadSample(16, dir.file("saw.wav")));
    EXPECT_FALSE(loader.loadSample(-1, dir.file("saw.wav")));
    EXPECT_FALSE(loader.loadFile(0, "", 0, false));
    EXPECT_FALSE(loader.loading());
}

TEST_F(LoaderFixture, ALoadStillRunningWhenTheEditorGoesFinishesFirst)
{
    {
        EditorLoader loader(instance);
        ASSERT_TRUE(loader.loadSample(5, dir.file("saw.wav")));
    }
    EXPECT_NE(instance.engine()->parts[5].instrument, nullptr);
}

TEST_F(LoaderFixture, AMissingFileEndsTheLoadWithThePartUnchanged)
{
    EditorLoader loader(instance);
    ASSERT_TRUE(loader.loadSample(1, dir.file("absent.wav")));
    ASSERT_TRUE(waitFor([&] { return loader.finishedLoads() == 1; }));
    EXPECT_FALSE(loader.loading());
    EXPECT_EQ(instance.engine()->parts[1].instrument, nullptr);
}

} // namespace
} // namespace tv::test
