// What the importer tests share: tiny WAV files, a plug-in to load instrument
// files of any format into and play, and level and pitch measurements of what
// it renders.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <string>
#include <vector>

#include "plugin/vst2/Instance.h"
#include "engine/Engine.h"
#include "import/LoadIntoPart.h"
#include "model/Instrument.h"
#include "model/Sample.h"
#include "render/RenderContext.h"
#include "support/HostAudio.h"
#include "support/QuietHost.h"
#include "support/SampleFileWriter.h"
#include "support/Fft.h"
#include "support/TempDir.h"

namespace tv::test {

// A mono 16-bit WAV at 44.1 kHz holding `frames` frames of `value`, looped
// over loopStart..loopEnd (inclusive) when loopEnd > 0.
inline std::string constantWav(int frames, int16_t value, uint32_t loopStart = 0, uint32_t loopEnd = 0)
{
    return monoWav(std::vector<int16_t>(size_t(frames), value), loopStart, loopEnd);
}

class ImportRig {
public:
    explicit ImportRig(const TempDir& dir)
        : instance_(std::make_unique<Instance>(&quietHost, dir.file("Tarvidonix.so")))
    {
        instance_->setSampleRate(44100.0f);
        instance_->setBlockSize(256);
        for (auto& b : buffers_)
            b.assign(256, 0.0f);
        for (auto& b : buffers_)
            outputs_.push_back(b.data());
    }

    bool load(const std::string& path, int part = 0, int preset = 0, bool whole = false)
    {
        const bool ok = instance_->partLoader().loadFileIntoPart(part, path, preset, whole);
        instance_->resume();
        return ok;
    }

    Engine& engine() { return *instance_->engine(); }
    const std::vector<std::string>& notes() { return instance_->partLoader().loader.notes; }
    const std::vector<std::string>& problems() { return instance_->partLoader().loader.problems; }

    const Preset* preset(int part = 0)
    {
        const Part& p = engine().parts[part];
        return p.instrument && p.instrument->presets ? &p.instrument->presets[p.PresetNr] : nullptr;
    }
    const Instrument* instrument(int part = 0) { return engine().parts[part].instrument; }

    // Loads the file into part 1 and returns the preset it plays there; an
    // empty one (and a failed expectation) when there is none.
    const Preset& loadPreset(const std::string& path, int number = 0)
    {
        EXPECT_TRUE(load(path, 0, number));
        static const Preset none{};
        const Preset* p = preset();
        EXPECT_NE(p, nullptr);
        return p ? *p : none;
    }

    const Sample& sampleOf(const Zone& z) { return instrument()->samples[z.sampleIndex]; }

    void send(int status, int d1, int d2) { sendEvents(*instance_, {midiEvent(0, status, d1, d2)}); }

    // Renders `frames` (a multiple of 256) and returns the left output;
    // the right one waits in right().
    std::vector<float> render(int frames)
    {
        std::vector<float> left;
        right_.clear();
        for (int done = 0; done < frames; done += 256) {
            instance_->processReplacing(nullptr, outputs_.data(), 256);
            left.insert(left.end(), buffers_[0].begin(), buffers_[0].end());
            right_.insert(right_.end(), buffers_[1].begin(), buffers_[1].end());
        }
        return left;
    }
    const std::vector<float>& right() const { return right_; }

    // Plays one note for `frames` and releases it; returns what sounded
    // while it was held.
    std::vector<float> note(int key, int frames, int channel = 0, int velocity = 100)
    {
        send(0x90 | channel, key, velocity);
        std::vector<float> out = render(frames);
        send(0x80 | channel, key, 0);
        render(256 * 20);
        return out;
    }

    // The strongest pitch of a held note between 100 Hz and 4 kHz; 0 when
    // the note stays silent.
    double pitch(int key, int velocity = 100);

private:
    std::unique_ptr<Instance> instance_;
    std::vector<float> buffers_[kRenderOutputs];
    std::vector<float*> outputs_;
    std::vector<float> right_;
};

// How far `hz` lies from `expected`, in cents.
inline double cents(double hz, double expected)
{
    return 1200 * std::log2(hz / expected);
}

// Mean absolute level from `from` on.
inline double level(const std::vector<float>& v, size_t from = 0)
{
    double sum = 0;
    for (size_t i = from; i < v.size(); ++i)
        sum += std::fabs(v[i]);
    return v.size() > from ? sum / double(v.size() - from) : 0.0;
}

// Log magnitudes of 32768 frames from `from`, Hann-windowed.
inline std::vector<double> spectrum(const std::vector<float>& v, size_t from)
{
    constexpr size_t n = 32768;
    std::vector<std::complex<double>> a(n);
    for (size_t i = 0; i < n && from + i < v.size(); ++i)
        a[i] = double(v[from + i]) * (0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n)));
    fft(a);
    std::vector<double> m(n / 2);
    for (size_t i = 0; i < m.size(); ++i)
        m[i] = std::log(std::abs(a[i]) + 1e-12);
    return m;
}

// The frequency of the strongest peak between `lowHz` and `highHz`, between
// bins by the parabola through the log magnitudes.
inline double peakHz(const std::vector<double>& m, double lowHz, double highHz)
{
    const double binHz = 44100.0 / double(2 * m.size());
    size_t best = 0;
    for (size_t k = std::max<size_t>(1, size_t(lowHz / binHz)); k + 1 < m.size() && double(k) * binHz <= highHz; ++k)
        if (best == 0 || m[k] > m[best])
            best = k;
    if (best == 0)
        return 0;
    return binHz * (double(best) + parabolaPeak(m[best - 1], m[best], m[best + 1]));
}

inline double ImportRig::pitch(int key, int velocity)
{
    const std::vector<float> out = note(key, 256 * 150, 0, velocity);
    if (level(out, 4096) < 1e-4)
        return 0;
    return peakHz(spectrum(out, 4096), 100, 4000);
}

} // namespace tv::test
