// Loads started from the editor: on the loader's own thread, one at a time,
// never in the middle of another load or a restore of the host's state.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "plugin/vst2/Instance.h"
#include "editor/EditorLoader.h"
#include "engine/Handover.h"
#include "support/NotePeak.h"
#include "support/QuietHost.h"
#include "support/SampleFileWriter.h"
#include "support/TempDir.h"
#include "support/Wait.h"

namespace tv::test {
namespace {

using namespace vst2;


struct LoaderFixture : ::testing::Test {
    TempDir dir;
    Instance instance{&quietHost, dir.file("Tarvidonix.so")};

    void SetUp() override
    {
        dir.write("saw.wav", sawtoothWav(8000, 12000));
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
    ASSERT_TRUE(waitUntil([&] { return loader.finishedLoads() == 1; }));
    EXPECT_FALSE(loader.loading());
    EXPECT_EQ(loader.progress(), 0.0);
    ASSERT_NE(instance.engine()->parts[2].instrument, nullptr);
    EXPECT_EQ(instance.engine()->parts[3].instrument, nullptr);
    EXPECT_GT(peakAfterNote(instance, 2), 0.01f);

    // The next request is taken again.
    ASSERT_TRUE(loader.loadFile(3, dir.file("saw.wav"), 0, false));
    ASSERT_TRUE(waitUntil([&] { return loader.finishedLoads() == 2; }));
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
    ASSERT_TRUE(waitUntil([&] { return loader.finishedLoads() == 1; }));
    EXPECT_FALSE(loader.loading());
    EXPECT_EQ(instance.engine()->parts[1].instrument, nullptr);
}

} // namespace
} // namespace tv::test
