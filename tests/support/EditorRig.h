// The set-up the editor's headless tests share: an instance in a folder of
// its own and a view of it that no window shows. A playing rig is resumed
// at 44.1 kHz with host blocks of `block` frames, which render() runs.
#pragma once

#include <algorithm>
#include <memory>

#include "editor/EditorView.h"
#include "editor/Layout.h"
#include "plugin/vst2/Instance.h"
#include "state/EditorSettings.h"
#include "support/HostAudio.h"
#include "support/QuietHost.h"
#include "support/RecordingTarget.h"
#include "support/TempDir.h"

namespace tv::test {

struct EditorRig {
    TempDir dir;
    std::unique_ptr<Instance> instance = std::make_unique<Instance>(&quietHost, dir.file("Tarvidonix.so"));
    EditorSettings settings;
    RecordingTarget loads;
    std::unique_ptr<EditorView> view;
    int block = 0;
    Outputs out{std::max(block, 0)};
    int settingsWrites = 0;

    // `block` 0 leaves the instance as it was made: nothing plays.
    explicit EditorRig(int blockFrames = 0) : block(blockFrames)
    {
        if (block <= 0)
            return;
        instance->setSampleRate(44100.0f);
        instance->setBlockSize(block);
        instance->resume();
    }
    ~EditorRig()
    {
        view.reset();
        if (block > 0)
            instance->suspend();
    }
    EditorRig(const EditorRig&) = delete;
    EditorRig& operator=(const EditorRig&) = delete;

    // Made once the settings and the parts are as the test wants them.
    void showView()
    {
        view = std::make_unique<EditorView>(*instance, settings, loads);
        view->settingsChanged = [this] { ++settingsWrites; };
    }

    Engine& engine() { return *instance->engine(); }
    EditorLayout layout() const { return computeLayout(view->width(), view->height(), settings); }

    // Renders `blocks` host blocks; the loudest sample of the main pair.
    float render(int blocks = 1) { return playBlocks(*instance, out, block, blocks); }
    // A block takes what the editor queued; the view looks again.
    void settle()
    {
        render();
        view->tick();
        view->tick();
    }
};

} // namespace tv::test
