// One WAV or AIFF file as an instrument of its own: one preset, one zone,
// one sample.
#pragma once

#include <functional>
#include <string>

#include "import/wav_aiff/SampleFileInfo.h"

namespace tv {

struct Instrument;

class SingleSampleLoader {
public:
    // Told when a file cannot be played for a reason the user must know.
    std::function<void(const std::string& text)> showMessage;

    bool busy() const { return busy_; }

    // Loads the file named by the instrument's path. `preloadMs` is the
    // streaming setting of the part; with `readData` the sample data is read
    // and prepared at once. Returns whether a sample was built.
    bool loadSampleFile(Instrument& instrument, int preloadMs, bool readData);

    SampleFileInfo info;

private:
    bool busy_ = false;
};

} // namespace tv
