// The program's window on a private X server, driven as a user drives it:
// found by its title, looked at in screenshots, its menu clicked.
#include <gtest/gtest.h>

// The editor's names first: Xlib's macros would otherwise rewrite them.
#include "editor/PopupMenu.h"
#include "standalone/Dialogs.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/HostShell.h"
#include "standalone/DeviceControl.h"
#include "standalone/JackTestRig.h"
#include "standalone/MainWindow.h"
#include "standalone/VstKeys.h"
#include "standalone/XvfbTestRig.h"
#include "support/ModuleCopy.h"
#include "support/TempDir.h"

namespace tv::test {
namespace {

constexpr const char* kTitle = "Tarvidonix 1.5.6";
constexpr int kBar = 22; // the menu bar and the status bar

std::string serverName()
{
    static int count = 0;
    return "tvwin" + std::to_string(getpid()) + "_" + std::to_string(++count);
}

// Kept where $TARVIDONIX_SCREENSHOTS says, for a person to look at.
void keep(const Screenshot& shot, const TempDir& dir, const std::string& name)
{
    shot.writePng(dir.file(name));
    if (const char* folder = std::getenv("TARVIDONIX_SCREENSHOTS"); folder && *folder)
        shot.writePng((std::filesystem::path(folder) / name).string());
}

// The middle of the menu item at `index`, from the menu's top, with
// `separators` separator lines above it.
int itemMiddle(int index, int separators)
{
    return PopupMenu::kPadding + (index - separators) * PopupMenu::kItemHeight
        + separators * PopupMenu::kSeparatorHeight + PopupMenu::kItemHeight / 2;
}

TEST(StandaloneWindow, ShowsItsMenuAndStatusAndStopsAndRestartsAudioFromTheMenu)
{
    if (!XvfbServer::available())
        GTEST_SKIP() << "no Xvfb on this machine";
    TempDir dir;
    const std::string program = copyProgram(dir, "tarvidonix");
    JackServer jack(dir, serverName(), 2);
    ASSERT_TRUE(jack.start()) << dir.read("jackd.log");
    XvfbServer x;
    ASSERT_TRUE(x.start()) << x.problem();
    Display* d = x.display();

    ProgramRun run(dir, {program, "play", "--jack"},
                   {"JACK_DEFAULT_SERVER=" + jack.name(), "JACK_NO_AUDIO_RESERVATION=1", "DISPLAY=" + x.name(),
                    "TARVIDONIX_STATUS_OUT=1"});
    const auto out = [&dir] { return dir.read("program.out"); };
    WindowPlace window;
    ASSERT_TRUE(waitUntil([&] { return (window = findWindow(d, kTitle)).window != 0 || !run.running(); }));
    ASSERT_NE(window.window, 0u) << run.stderrText();
    EXPECT_EQ(utf8Property(d, window.window, "_NET_WM_NAME"), kTitle);
    // The editor's frame between the bars, of the editor's default size,
    // inside its two-pixel edge.
    EXPECT_EQ(window.width, 900 + 4);
    EXPECT_EQ(window.height, kBar + 576 + 4 + kBar);

    // The status bar: the device's load, its name and period.
    ASSERT_TRUE(waitUntil([&] { return out().find("status: JACK: ") != std::string::npos || !run.running(); }))
        << out() << run.stderrText();
    EXPECT_NE(out().find("|JACK : 256 samples|"), std::string::npos) << out();

    // What the user sees: the editor in its frame, the menu bar with its title
    // on the left, and text in the first two parts of the status bar (ending
    // at 100 and 400).
    Screenshot shot;
    const int statusTop = window.height - kBar;
    const auto drawn = [&] {
        shot = screenshot(d, window);
        return shot.width == window.width && shot.darkPixels(0, 0, 60, kBar) > 20
            && shot.darkPixels(2, statusTop + 2, 96, kBar - 4) > 20 && shot.darkPixels(102, statusTop + 2, 296, kBar - 4) > 20
            && shot.at(window.width / 2, window.height / 2) != 0x808080u; // the editor's first picture is in
    };
    ASSERT_TRUE(waitUntil(drawn));
    keep(shot, dir, "window.png");
    const int runningText = shot.darkPixels(2, statusTop + 2, 96, kBar - 4);
    EXPECT_NE(shot.at(window.width / 2, window.height / 2), 0x808080u) << "the editor draws in the frame";
    EXPECT_EQ(shot.at(window.width - 5, 5), 0xF0F0F0u);
    EXPECT_EQ(shot.darkPixels(60, 0, window.width - 60, kBar), 0) << "one menu only";
    EXPECT_EQ(shot.darkPixels(402, statusTop + 2, window.width - 404, kBar - 4), 0) << "no MIDI input";

    TestClient look(jack.name(), "tvtest_look");
    ASSERT_NE(look.client(), nullptr);
    const auto outputs = [&] { return look.ports("Tarvidonix", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput); };
    const size_t playing = outputs().size();
    EXPECT_GE(playing, 2u);

    // System, then "Stop Audio": the seventh item, below a separator.
    const auto openMenu = [&] {
        click(d, window.x + 20, window.y + kBar / 2);
        std::vector<WindowPlace> menus;
        EXPECT_TRUE(waitUntil([&] { return !(menus = popups(d)).empty(); }));
        return menus.empty() ? WindowPlace{} : menus.front();
    };
    const WindowPlace menu = openMenu();
    ASSERT_NE(menu.window, 0u);
    EXPECT_EQ(menu.x, window.x);
    EXPECT_EQ(menu.y, window.y + kBar);
    WindowPlace both = window;
    both.height = std::max(window.height, menu.y + menu.height - window.y);
    Screenshot menuShot;
    ASSERT_TRUE(waitUntil([&] {
        menuShot = screenshot(d, both);
        return menuShot.darkPixels(0, kBar + itemMiddle(6, 1) - 6, menu.width, 12) > 20;
    }));
    keep(menuShot, dir, "menu.png");
    click(d, menu.x + 40, menu.y + itemMiddle(6, 1));
    ASSERT_TRUE(waitUntil([&] { return out().find("status: Stopped|JACK : 256 samples|") != std::string::npos; }))
        << out();

    // Stopped means gone from the server's graph, not merely silent.
    EXPECT_TRUE(waitUntil([&] { return outputs().empty(); }));
    ASSERT_TRUE(waitUntil([&] {
        shot = screenshot(d, window);
        const int text = shot.darkPixels(2, statusTop + 2, 96, kBar - 4);
        return text > 20 && text != runningText; // " Stopped" in place of the load
    }));
    keep(shot, dir, "stopped.png");

    // The same item now reads "Run Audio" and brings the client back, routed.
    const size_t stoppedAt = out().size();
    openMenu();
    click(d, menu.x + 40, menu.y + itemMiddle(6, 1));
    ASSERT_TRUE(waitUntil([&] { return out().find("status: JACK: ", stoppedAt) != std::string::npos; })) << out();
    ASSERT_TRUE(waitUntil([&] { return outputs().size() == playing; }));
    // The ports come with the client, their connections once it runs.
    EXPECT_TRUE(waitUntil([&] { return look.connections("Tarvidonix:Main") == std::vector<std::string>{"system:playback_1"}; }))
        << testing::PrintToString(look.connections("Tarvidonix:Main"));

    // "Routing...": the list of "Main L" set to the second playback port, then
    // OK. The connection follows and the table is saved.
    openMenu();
    click(d, menu.x + 40, menu.y + itemMiddle(7, 1));
    WindowPlace panel;
    ASSERT_TRUE(waitUntil([&] {
        for (const WindowPlace& c : children(d, window.window))
            if (c.width == RoutingPanel::panelWidth() && c.height == RoutingPanel::panelHeight())
                panel = c;
        return panel.window != 0;
    }));
    const Rect mainLeft = RoutingPanel::listPlace(0);
    WindowPlace panelPlace = panel;
    ASSERT_TRUE(waitUntil([&] {
        shot = screenshot(d, panelPlace);
        return shot.darkPixels(mainLeft.x, mainLeft.y, mainLeft.w, mainLeft.h) > 20;
    }));
    keep(shot, dir, "routing.png");
    click(d, panel.x + mainLeft.x + 20, panel.y + mainLeft.y + mainLeft.h / 2);
    std::vector<WindowPlace> lists;
    ASSERT_TRUE(waitUntil([&] { return !(lists = popups(d)).empty(); }));
    click(d, lists.front().x + 40, lists.front().y + itemMiddle(1, 0));
    ASSERT_TRUE(waitUntil([&] { return popups(d).empty(); }));
    const Rect ok = RoutingPanel::okPlace();
    click(d, panel.x + ok.x + ok.w / 2, panel.y + ok.y + ok.h / 2);
    EXPECT_TRUE(waitUntil([&] { return look.connections("Tarvidonix:Main") == std::vector<std::string>{"system:playback_2"}; }))
        << testing::PrintToString(look.connections("Tarvidonix:Main"));
    EXPECT_EQ(look.connections("Tarvidonix:MainR"), std::vector<std::string>{"system:playback_2"});

    // The close box ends the program as Exit does, settings written.
    askToClose(d, window.window);
    EXPECT_EQ(run.waitForExit(), 0) << run.stderrText();
    EXPECT_NE(run.stderrText().find(" xruns, highest load "), std::string::npos) << run.stderrText();
    EXPECT_EQ(dir.read("tarvidonix_standalone.ini"), "multimedia.ASIO_driver=JACK\r\nmultimedia.routing[00]=1\r\n");
}

TEST(StandaloneWindow, WithoutAJackServerTheStatusBarSaysWhyAndRunAudioTriesAgain)
{
    if (!XvfbServer::available())
        GTEST_SKIP() << "no Xvfb on this machine";
    TempDir dir;
    const std::string program = copyProgram(dir, "tarvidonix");
    XvfbServer x;
    ASSERT_TRUE(x.start()) << x.problem();
    Display* d = x.display();
    // A server name nobody runs.
    ProgramRun run(dir, {program, "play", "--jack"},
                   {"JACK_DEFAULT_SERVER=" + serverName(), "JACK_NO_AUDIO_RESERVATION=1", "DISPLAY=" + x.name(),
                    "TARVIDONIX_STATUS_OUT=1"});
    const auto out = [&dir] { return dir.read("program.out"); };
    WindowPlace window;
    ASSERT_TRUE(waitUntil([&] { return (window = findWindow(d, kTitle)).window != 0 || !run.running(); }));
    ASSERT_NE(window.window, 0u) << run.stderrText();
    const std::string why = "status: Stopped: no JACK server|Start the JACK server (qjackctl or jackd), then System > "
                            "Run Audio";
    ASSERT_TRUE(waitUntil([&] { return out().find(why + "|") != std::string::npos; })) << out();

    // The whole reason is drawn: the first part of the bar grows past its
    // usual 100 pixels to hold it.
    Screenshot shot;
    const int statusTop = window.height - kBar;
    ASSERT_TRUE(waitUntil([&] {
        shot = screenshot(d, window);
        return shot.darkPixels(100, statusTop + 2, 60, kBar - 4) > 20 &&
               shot.darkPixels(200, statusTop + 2, 400, kBar - 4) > 100;
    }));
    keep(shot, dir, "no-server.png");

    // Run Audio tries again, and says so.
    click(d, window.x + 20, window.y + kBar / 2);
    std::vector<WindowPlace> menus;
    ASSERT_TRUE(waitUntil([&] { return !(menus = popups(d)).empty(); }));
    click(d, menus.front().x + 40, menus.front().y + itemMiddle(6, 1));
    ASSERT_TRUE(waitUntil([&] { return out().find(why + " (tried 2 times)|") != std::string::npos; })) << out();

    askToClose(d, window.window);
    EXPECT_EQ(run.waitForExit(), 0) << run.stderrText();
    // The library's own words stay off the terminal; ours say it once.
    const std::string err = run.stderrText();
    for (const char* raw : {"Cannot ", "jack server is not running", "JackShm"})
        EXPECT_EQ(err.find(raw), std::string::npos) << err;
    EXPECT_NE(err.find("Tarvidonix: cannot connect to the JACK server (no server running)"), std::string::npos) << err;
}

TEST(StandaloneJack, ListensToAMidiPortThatAppearsAfterTheStart)
{
    TempDir dir;
    ASSERT_EQ(std::system(("sox -q -n -r 44100 -b 16 " + dir.file("tone.wav") + " synth 3 sine 440").c_str()), 0);
    const std::string program = copyProgram(dir, "tarvidonix");
    JackServer jack(dir, serverName(), 2);
    ASSERT_TRUE(jack.start()) << dir.read("jackd.log");
    const std::string port = "tvtest_send:midi_out";
    ProgramRun run(dir, jack.name(),
                   {program, "play", "--jack", "--no-window", "--midi", port, "--part", "1=" + dir.file("tone.wav")});
    ASSERT_TRUE(run.waitForStderr("once it appears")) << run.stderrText();

    MidiSender sender(jack.name(), {{0, {0x90, 69, 100}, 3}, {4410, {0x80, 69, 0}, 3}});
    ASSERT_EQ(sender.portName(), port);
    ASSERT_TRUE(run.waitForStderr("MIDI Input: " + port)) << run.stderrText();
    EXPECT_EQ(sender.connections(port), std::vector<std::string>{"Tarvidonix:MIDI In"});
    sender.go();
    EXPECT_TRUE(run.waitForStderr("MIDI Input: 80 45 00")) << run.stderrText();

    EXPECT_EQ(run.terminate(), 0) << run.stderrText();
    EXPECT_NE(dir.read("tarvidonix_standalone.ini").find("multimedia.MIDI_driver=" + port + "\r\n"), std::string::npos);
}

// An effect with an editor, in place of the instrument (whose editor is a
// library of its own): it records what the window asks of it, and asks for
// a new size when told to.
namespace editor {

using namespace vst2;

AEffect effect{};
HostCallback host = nullptr;
ERect rect{0, 0, 300, 400}; // 400 wide, 300 high
std::atomic<uintptr_t> parent{0};
std::atomic<int> idles{0}, closes{0}, sizeCalls{0}, wheel{0}, keyCharacter{0}, keyModifiers{-1};
std::atomic<bool> askForSize{false};

intptr_t dispatch(AEffect* e, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    switch (opcode) {
    case effEditGetRect:
        *static_cast<ERect**>(ptr) = &rect;
        return 1;
    case effEditOpen:
        parent = reinterpret_cast<uintptr_t>(ptr);
        return 1;
    case effEditIdle:
        ++idles;
        // As an editor does: the request goes out from its idle call.
        if (askForSize.exchange(false))
            host(e, audioMasterSizeWindow, 500, 200, nullptr, 0);
        return 0;
    case effEditClose:
        ++closes;
        return 0;
    case effEditKeyDown:
        keyCharacter = index;
        keyModifiers = int(opt);
        return 1;
    case effVendorSpecific:
        if (index == 0x657A6973 && value == 0x646E6957)
            ++sizeCalls;
        if (index == 0x73744341 && value == 0x57686565)
            wheel += opt > 0 ? 1 : -1;
        return 0;
    default:
        return 0;
    }
}

void process(AEffect*, float**, float**, int32_t) {}

AEffect* entry(HostCallback callback)
{
    host = callback;
    effect = AEffect{};
    effect.magic = kEffectMagic;
    effect.dispatcher = &dispatch;
    effect.processReplacing = &process;
    effect.flags = effFlagsHasEditor | effFlagsIsSynth;
    effect.numOutputs = 2;
    return &effect;
}

} // namespace editor

TEST(StandaloneWindow, OpensTheEditorInItsFrameAndTakesTheSizeItAsksFor)
{
    if (!XvfbServer::available())
        GTEST_SKIP() << "no Xvfb on this machine";
    TempDir dir;
    XvfbServer x;
    ASSERT_TRUE(x.start()) << x.problem();
    Display* d = x.display();
    setenv("DISPLAY", x.name().c_str(), 1);

    HostShell host(dir.file("tarvidonix"));
    ASSERT_TRUE(host.create(&editor::entry, 44100.0f, 256));
    DeviceSettings settings;
    DeviceControl devices(host, settings, dir.file("tarvidonix_standalone.ini"));
    {
        MainWindow window(host, devices);
        std::string error;
        ASSERT_TRUE(window.open(error)) << error;
        WindowPlace place;
        ASSERT_TRUE(waitUntil([&] { return (place = findWindow(d, kTitle)).window != 0; }));
        // Sized so that the editor fits its frame, edge included.
        EXPECT_EQ(place.width, 400 + 4);
        EXPECT_EQ(place.height, kBar + 300 + 4 + kBar);
        // The editor was handed the frame: a child of the window, below the menu bar.
        WindowPlace frame;
        for (const WindowPlace& c : children(d, place.window))
            if (c.window == editor::parent.load())
                frame = c;
        ASSERT_NE(frame.window, 0u) << "the editor's parent is not the window's frame";
        EXPECT_EQ(frame.y, place.y + kBar);
        EXPECT_EQ(frame.width, place.width);

        std::thread loop([&] { window.run(-1); });
        EXPECT_TRUE(waitUntil([] { return editor::idles.load() > 2; }));
        editor::askForSize = true;
        EXPECT_TRUE(waitUntil([&] {
            place = findWindow(d, kTitle);
            return place.width == 500 + 4 && place.height == kBar + 200 + 4 + kBar;
        })) << place.width << " x " << place.height;
        EXPECT_TRUE(waitUntil([] { return editor::sizeCalls.load() > 0; })) << "the editor was not told to apply its size";

        // The wheel away from the user, and a key with Shift, over the window.
        XTestFakeMotionEvent(d, DefaultScreen(d), place.x + 200, place.y + place.height - 10, CurrentTime);
        XTestFakeButtonEvent(d, 4, True, CurrentTime);
        XTestFakeButtonEvent(d, 4, False, CurrentTime);
        const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L), a = XKeysymToKeycode(d, XK_a);
        XTestFakeKeyEvent(d, shift, True, CurrentTime);
        XTestFakeKeyEvent(d, a, True, CurrentTime);
        XTestFakeKeyEvent(d, a, False, CurrentTime);
        XTestFakeKeyEvent(d, shift, False, CurrentTime);
        XSync(d, False);
        EXPECT_TRUE(waitUntil([] { return editor::wheel.load() == 1; }));
        EXPECT_TRUE(waitUntil([] { return editor::keyCharacter.load() == 'A'; })) << editor::keyCharacter.load();
        EXPECT_EQ(editor::keyModifiers.load(), kVstShift);

        askToClose(d, place.window);
        loop.join();
        EXPECT_EQ(editor::closes.load(), 0) << "closed before the window";
    }
    EXPECT_EQ(editor::closes.load(), 1);
    devices.shutdown();
    unsetenv("DISPLAY");
}

TEST(StandaloneWindow, KeysReachTheEditorAsThePluginInterfaceNamesThem)
{
    const struct {
        KeySym sym;
        bool known;
        int character, virtualKey;
    } cases[] = {
        {XK_a, true, 'a', 0},          {XK_A, true, 'A', 0},         {XK_7, true, '7', 0},
        {XK_space, true, ' ', 7},      {XK_BackSpace, true, 0, 1},   {XK_Return, true, 0, 4},
        {XK_Escape, true, 0, 6},       {XK_Left, true, 0, 11},       {XK_Down, true, 0, 14},
        {XK_Page_Up, true, 0, 15},     {XK_Page_Down, true, 0, 16},  {XK_KP_Enter, true, 0, 19},
        {XK_Delete, true, 0, 22},      {XK_KP_0, true, 0, 24},       {XK_KP_9, true, 0, 33},
        {XK_KP_Divide, true, 0, 39},   {XK_F1, true, 0, 40},         {XK_F12, true, 0, 51},
        {XK_Shift_L, true, 0, 54},     {XK_Control_R, true, 0, 55},  {XK_Alt_L, true, 0, 56},
        {XK_F13, false, 0, 0},         {XK_eacute, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(XKeysymToString(c.sym));
        VstKey key;
        ASSERT_EQ(vstKeyFor(c.sym, key), c.known);
        EXPECT_EQ(key.character, c.character);
        EXPECT_EQ(key.virtualKey, c.virtualKey);
    }
    EXPECT_EQ(vstModifiers(ShiftMask | ControlMask), kVstShift | kVstControl);
    EXPECT_EQ(vstModifiers(Mod1Mask | LockMask), kVstAlternate);
}

} // namespace
} // namespace tv::test
