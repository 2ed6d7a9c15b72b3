// The part panel in its real window under a private X server: the mouse
// pressed on a knob and dragged, through the X server and the editor's own
// thread, while this thread renders as a host's audio thread does.
#include <gtest/gtest.h>

#include "editor/KnobPages.h"
#include "editor/Layout.h"
#include "plugin/vst2/Instance.h"
#include "support/HostAudio.h"
#include "support/QuietHost.h"
#include "support/SampleFileWriter.h"
#include "support/TempDir.h"
#include "support/Wait.h"
#include "support/WindowRig.h"

#include <X11/extensions/XTest.h>

namespace tv::test {
namespace {

using namespace vst2;

class PartPanelWindow : public XDisplayTest {};

TEST_F(PartPanelWindow, AKnobPressedAndDraggedChangesTheSound)
{
    TempDir dir;
    dir.write("saw.wav", sawtoothWav(20000, 10000, 1000, 18999));
    EditorWindowRig rig(display_, dir);
    ASSERT_NE(rig.instance->editor(), nullptr);
    ASSERT_TRUE(rig.instance->partLoader().loadSampleIntoPart(0, dir.file("saw.wav"), 60, false));
    ASSERT_TRUE(rig.open());
    const EditorLayout layout = rig.layout();

    Outputs out(512);
    playBlock(*rig.instance, out, 512, 0, {midiEvent(0, 0x90, 60, 120)});
    playBlocks(*rig.instance, out, 512, 3);
    const float open = playBlocks(*rig.instance, out, 512, 8);
    ASSERT_GT(open, 0.05f);

    // The filter page, then the cutoff knob pulled all the way down.
    auto centre = [](const Rect& r) { return std::pair{r.x + r.w / 2, r.y + r.h / 2}; };
    auto [tabX, tabY] = centre(layout.pageTab[kPageFilter]);
    click(display_, tabX, tabY);
    auto [knobX, knobY] = centre(layout.knobFrame(0));
    XTestFakeMotionEvent(display_, -1, knobX, knobY, 20);
    XTestFakeButtonEvent(display_, 1, True, 20);
    for (int step = 1; step <= 10; ++step)
        XTestFakeMotionEvent(display_, -1, knobX, knobY + 25 * step, 10);
    XTestFakeButtonEvent(display_, 1, False, 20);
    XFlush(display_);

    // Blocks go on meanwhile, as in a host; the change arrives through the
    // queue at the top of one of them.
    float closed = open;
    waitUntil([&] {
        playBlocks(*rig.instance, out, 512, 1);
        closed = playBlocks(*rig.instance, out, 512, 4);
        return closed <= open * 0.3f;
    });
    EXPECT_LT(closed, open * 0.3f);
    EXPECT_FLOAT_EQ(rig.engine().parts[0].Cutoff, 50); // read on the thread that applies it
    EXPECT_EQ(rig.engine().parts[0].CutoffOverride, 1);
}

} // namespace
} // namespace tv::test
