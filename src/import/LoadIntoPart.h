// Putting a file into a part: instrument files through the load pipeline,
// sample files through the single-sample loader.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "import/wav_aiff/SingleSampleLoader.h"
#include "samples/LoadPipeline.h"

namespace tv {

struct Engine;
struct Instrument;

// What a load needs around it. One per plug-in instance.
struct PartLoader {
    explicit PartLoader(Engine& engine);

    Engine& engine;
    InstrumentLoader loader;
    SingleSampleLoader sampleLoader;
    // A message box text and the shorter line for the hardware host's message
    // text; the receiver shows whichever fits.
    std::function<void(const std::string& boxText, const std::string& shortText)> showMessage;

    // Receives one line per thing a load passed over (the loader's notes:
    // missing sample files, ignored opcodes), for the diagnostic log.
    std::function<void(const std::string& line)> logLine;

    // Loads a collection into the slot (whole, or the preset with that
    // running index); state/Collection installs it. Without it a ".col"
    // loads as an empty instrument.
    std::function<void(PartLoader&, Instrument& slot, int preloadMs, const std::string& path, int preset, bool whole)>
        loadCollection;

    // Bytes of sample memory the last load could not have.
    double shortfall = 0;

    bool busy() const { return loader.loading() || sampleLoader.busy(); }

    // Loads an instrument file (or a collection) into part 0..15: one preset,
    // or the whole file. Returns whether the part now holds an instrument.
    bool loadFileIntoPart(int part, const std::string& path, int presetIndex, bool wholeFile);

    // Loads a WAV or AIFF file into a part; with `onKey` the file is mapped to
    // that key only and added to what the part played before.
    bool loadSampleIntoPart(int part, const std::string& path, int key, bool onKey);

    // Parts linked to a part whose font changed, and the bank:program each
    // played that the new font lacks.
    struct LinkedPrograms {
        struct Entry {
            int part, bank, program;
        };
        Entry entries[16];
        int count = 0;
    };

private:
    Instrument* freeSlot();
    static void followOwner(Engine& engine, int owner, bool wholeFile, std::pair<int, int> ownerPlayed,
                            LinkedPrograms& missing);
    void reportMissingPrograms(const Instrument& slot, const LinkedPrograms& missing);
    int streamingMode(int part) const;
    void reportShortfall();
};

} // namespace tv
