/*
 * Builds an instrument from one WAV or AIFF file: one preset, one zone and one sample. The header
 * from readSampleFileInfo decides whether the file is accepted and how many frames it holds. The
 * arrays, allocated with new[], reach the instrument only after every check has passed. The busy
 * flag refuses a second call while a load is running.
 */
#include "import/wav_aiff/SingleSampleLoader.h"

#include <cstdio>
#include <cstring>

#include "model/Instrument.h"
#include "engine/Part.h"
#include "samples/DiskStream.h"
#include "samples/LoadPipeline.h"
#include "model/Sample.h"
#include "samples/SampleStore.h"
#include "util/BinaryFile.h"

namespace tv {

bool SingleSampleLoader::loadSampleFile(Instrument& instrument, int preloadMs, bool readData)
{
    if (busy_)
        return false;
    busy_ = true;
    // Clears busy_ on every return, the early refusals included.
    struct ClearBusy {
        bool& flag;
        ~ClearBusy() { flag = false; }
    } clearBusy{busy_};

    const std::string path = instrument.path;
    BinaryFile file(path);
    if (!file.isOpen())
        return false;

    // The instrument is emptied before any check, so a refused file leaves it with null presets
    // and inUse() false.
    instrument.presetCount = 0;
    instrument.presets = nullptr;
    instrument.sampleCount = 0;
    instrument.samples = nullptr;
    info = SampleFileInfo{};
    readSampleFileInfo(file, info);

    if (info.channels > 2) {
        if (showMessage)
            showMessage(path + "\r\nMultichannel files not supported yet.");
        return false;
    }
    const bool pcm = info.format == kSampleFilePcm || info.format == kSampleFileSowt;
    if (info.channels < 1 || !(pcm || info.format == kSampleFileFloat) || info.dataBytes <= 0)
        return false;
    // Holds the bit count for integer data and a float format code for float data.
    int format = info.bits;
    if (info.format == kSampleFileFloat) {
        if (info.bits != 32 && info.bits != 64)
            return false;
        format = info.bits == 32 ? kFormatF32 : kFormatF64;
    } else if (info.bits != 8 && info.bits != 16 && info.bits != 24 && info.bits != 32) {
        return false;
    }

    const size_t separator = path.find_last_of("/\\");
    const std::string name = separator == std::string::npos ? path : path.substr(separator + 1);

    auto* preset = new Preset[1]();
    std::snprintf(preset->name, sizeof preset->name, "%s", name.c_str());
    preset->zoneCount = 1;
    preset->zones = new Zone[1]();
    Zone& zone = preset->zones[0];
    setZoneDefaults(zone);
    zone.ampRelease = 0.1f;
    // Without a note in the name, the root key stays at setZoneDefaults' 60.
    if (const int16_t key = noteFromFileName(name); key >= 0)
        zone.rootKey = key;

    auto* sample = new Sample[1]();
    Sample& s = sample[0];
    if (info.loopOn) {
        s.loopOn = 1;
        s.loopStart = info.loopStart;
        s.loopEnd = info.loopEnd;
        zone.loopMode = kLoopContinuous;
    }
    s.channels = info.channels;
    s.fileOffset = uint32_t(info.dataOffset);
    s.format = int16_t(format);
    s.sampleRate = info.sampleRate;
    s.dataFile = path.c_str();
    s.name = name.c_str();
    s.ownFile = 1;
    s.bigEndian = info.bigEndian;
    // At 2 bytes per sample, 48000 data bytes of stereo give 48000 / 2 / 2 = 12000 frames.
    s.frames = s.sourceFrames = info.dataBytes / bytesPerSample(format) / info.channels;
    s.residentFrames = s.frames;
    s.exportIndex = -1;

    // A staging instrument lets setResidentFrames and keepStreamLead work on the new arrays first;
    // without stream readers, preloadMs is passed as 0.
    Instrument staging{};
    staging.presetCount = 1;
    staging.presets = preset;
    staging.sampleCount = 1;
    staging.samples = sample;
    setResidentFrames(staging, kStreamReaders ? preloadMs : 0, AdvImportOptions{});
    keepStreamLead(staging);
    if (readData) {
        loadSampleData(path.c_str(), s);
        prepareSampleData(false, s);
    }

    instrument.samples = sample;
    instrument.sampleCount = 1;
    instrument.presetCount = 1;
    instrument.presets = preset;
    return true;
}

} // namespace tv
