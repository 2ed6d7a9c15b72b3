// GigaStudio files written by a third party's writer (libgig, test code
// only): regions over key ranges, a velocity dimension and a stereo wave
// list and play at their pitch.
#include <gtest/gtest.h>

#include <gig.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/ImportRig.h"
#include "import/gig/GigWaves.h"
#include "model/Instrument.h"
#include "model/Sample.h"
#include "support/GigWriter.h"

namespace tv::test {
namespace {

// Builds a .gig file with libgig and checks that the importer lists its instruments and plays them
// at the right pitch. writeWithLibgig makes four 16-bit samples at 44100 Hz, then two instruments
// whose regions use key ranges, a velocity dimension and a sample-channel dimension, and saves the
// file before writing each sample's frames. The test then lists the file and loads each instrument
// through ImportRig, checking zone counts, pan and pitch per key and velocity. kFrames is the
// length of every sample and of every loop.
constexpr int kFrames = 4800;

gig::Sample* addSample(gig::File& file, const char* name, int channels)
{
    gig::Sample* s = file.AddSample();
    s->pInfo->Name = name;
    s->Channels = uint16_t(channels);
    s->BitDepth = 16;
    // Two bytes per channel in each frame.
    s->FrameSize = uint16_t(2 * channels);
    s->SamplesPerSecond = 44100;
    s->Resize(kFrames);
    return s;
}

void playsLooped(gig::DimensionRegion* d, gig::Sample* s, int unity)
{
    d->pSample = s;
    d->UnityNote = uint8_t(unity);
    // Size, type 0, start 0 and length kFrames: the loop covers the whole sample.
    DLS::sample_loop_t loop{sizeof(DLS::sample_loop_t), 0, 0, kFrames};
    d->AddSampleLoop(&loop);
}

// Two instruments: "Keys" (a region below middle C, and one above it split
// by velocity) and "Wide" (a stereo wave on the sample-channel dimension).
std::string writeWithLibgig(const TempDir& dir)
{
    const std::string path = dir.file("libgig.gig");
    gig::File file;
    gig::Sample* low = addSample(file, "low", 1);
    gig::Sample* soft = addSample(file, "soft", 1);
    gig::Sample* loud = addSample(file, "loud", 1);
    gig::Sample* wide = addSample(file, "wide", 2);

    gig::Instrument* keys = file.AddInstrument();
    keys->pInfo->Name = "Keys";
    keys->MIDIBank = 0;
    keys->MIDIProgram = 2;
    gig::Region* below = keys->AddRegion();
    below->SetKeyRange(0, 59);
    below->SetSample(low);
    playsLooped(below->pDimensionRegions[0], low, 60);
    gig::Region* above = keys->AddRegion();
    above->SetKeyRange(60, 127);
    above->SetSample(soft);
    // One bit gives two velocity zones.
    gig::dimension_def_t velocity{gig::dimension_velocity, 1, 2, gig::split_type_normal, 0};
    above->AddDimension(&velocity);
    playsLooped(above->pDimensionRegions[0], soft, 72);
    playsLooped(above->pDimensionRegions[1], loud, 72);
    // Soft plays velocities 0 to 63, loud plays 64 to 127.
    above->pDimensionRegions[0]->DimensionUpperLimits[0] = 63;
    above->pDimensionRegions[1]->DimensionUpperLimits[0] = 127;

    gig::Instrument* stereo = file.AddInstrument();
    stereo->pInfo->Name = "Wide";
    stereo->MIDIBank = 1;
    stereo->MIDIBankFine = 1;
    stereo->MIDIProgram = 0;
    gig::Region* all = stereo->AddRegion();
    all->SetSample(wide);
    gig::dimension_def_t channels{gig::dimension_samplechannel, 1, 2, gig::split_type_normal, 0};
    all->AddDimension(&channels);
    playsLooped(all->pDimensionRegions[0], wide, 60);
    playsLooped(all->pDimensionRegions[1], wide, 60);

    // The frames are written only after Save.
    file.Save(path);
    low->Write(sineFrames(kFrames, 100, 12000).data(), kFrames);
    soft->Write(sineFrames(kFrames, 80, 12000).data(), kFrames);
    loud->Write(sineFrames(kFrames, 64, 12000).data(), kFrames);
    std::vector<int16_t> both;
    // Left has a 50-frame period, right a 100-frame period.
    const std::vector<int16_t> left = sineFrames(kFrames, 50, 12000), right = sineFrames(kFrames, 100, 12000);
    for (int i = 0; i < kFrames; ++i) {
        both.push_back(left[size_t(i)]);
        both.push_back(right[size_t(i)]);
    }
    wide->Write(both.data(), kFrames);
    return path;
}

TEST(GigLibgig, FilesWrittenByLibgigListAndPlay)
{
    TempDir dir;
    const std::string path = writeWithLibgig(dir);
    const auto list = listGigInstruments(path, true);
    ASSERT_EQ(list.size(), 2u);
    // Program 2 is listed as 003.
    EXPECT_EQ(list[0].text, "000:003  Keys");
    EXPECT_EQ(list[1].text, "001:001  Wide");

    ImportRig rig(dir);
    ASSERT_TRUE(rig.load(path, 0, 0));
    const Preset* keys = rig.preset();
    ASSERT_NE(keys, nullptr);
    EXPECT_STREQ(keys->name, "Keys");
    ASSERT_EQ(keys->zoneCount, 3);
    // Key 48 falls in the low region, one octave under its unity note 60: 441/2 Hz.
    EXPECT_NEAR(rig.pitch(60 - 12), 441.0 / 2, 2.0);
    // Velocity 40 is at most 63, so the soft sample (period 80) plays at its unity key 72: 551.25
    // Hz.
    EXPECT_NEAR(rig.pitch(72, 40), 44100.0 / 80, 2.0);
    EXPECT_NEAR(rig.pitch(72, 100), 44100.0 / 64, 2.0);
    // One octave above unity 72 doubles the loud sample's pitch.
    EXPECT_NEAR(rig.pitch(84, 100), 2 * 44100.0 / 64, 4.0);

    ImportRig wide(dir);
    ASSERT_TRUE(wide.load(path, 0, 1));
    const Preset* w = wide.preset();
    ASSERT_EQ(w->zoneCount, 1);
    // The two sample-channel zones fold into one stereo zone, panned to center.
    EXPECT_EQ(w->zones[0].pan, 0);
    EXPECT_EQ(wide.instrument()->samples[w->zones[0].sampleIndex].channels, 2);
    // 882 Hz matches the left channel's 50-frame period.
    EXPECT_NEAR(wide.pitch(60), 882.0, 2.0);
}

} // namespace
} // namespace tv::test
