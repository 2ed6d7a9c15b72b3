// Loads started from the editor run here, on one thread of their own, so the
// window keeps drawing and audio keeps playing; the view shows progress.
#pragma once

#include <functional>

#include "editor/Browser.h"

namespace tv {

class Sampler;

class EditorLoader final : public BrowserLoadTarget {
public:
    explicit EditorLoader(Sampler& instance);
    ~EditorLoader() override; // waits for a running load

    // Queue a load; false when one is already running (a second request is a
    // no-op, as in the part loader).
    bool loadFile(int part, const std::string& path, int presetIndex, bool wholeFile) override;
    bool loadSample(int part, const std::string& path) override;
    bool loading() const override;
    // Other loading-side work of the editor's commands (reloads, unloads,
    // links, opening a multi) on the same thread, one at a time with the
    // loads; false when something is already running.
    bool runWork(std::function<void()> work);

    // 0..1 while loading.
    double progress() const;
    // Counts finished loads: the view redraws when it changes.
    unsigned finishedLoads() const;

private:
    struct Impl;
    Impl* impl_;
};

} // namespace tv
