// The editor as an LV2 user interface, loaded the way a host loads it: the
// UI binary's descriptor, a parent window on a private X server, the
// plug-in's handle through instance-access, sizes through ui:resize and the
// idle interface. And the hosts it cannot serve, which get no editor and a
// line in their log instead of a crash.
#include <gtest/gtest.h>

#include <lv2/instance-access/instance-access.h>
#include <lv2/log/log.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <dlfcn.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/XServer.h"
#include "plugin/Lv2Host.h"
#include "support/TempDir.h"
#include "support/Wait.h"
#include "support/WindowPicture.h"

// Last: Xlib's macros ("None", "Status") would rewrite names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tv::test {
namespace {

constexpr const char* kStereo = "urn:tarvidonix:lv2:stereo";
constexpr const char* kMulti = "urn:tarvidonix:lv2:multi";
constexpr const char* kUi = "urn:tarvidonix:lv2#ui";
constexpr int kBlock = 256;

// The host's side of ui:resize: every size the editor asked for.
struct ResizeRecord {
    std::vector<std::pair<int, int>> asked;
    LV2UI_Resize feature{this, [](LV2UI_Feature_Handle h, int width, int height) {
                             static_cast<ResizeRecord*>(h)->asked.emplace_back(width, height);
                             return 0;
                         }};
};

// The host's log: what the user interface wrote to it.
struct LogRecord {
    std::mutex mutex;
    std::string text;
    static int vprintf(LV2_Log_Handle h, LV2_URID, const char* format, va_list args)
    {
        char line[1024];
        const int n = std::vsnprintf(line, sizeof line, format, args);
        auto* self = static_cast<LogRecord*>(h);
        std::lock_guard lock(self->mutex);
        self->text += line;
        return n;
    }
    static int printf(LV2_Log_Handle h, LV2_URID type, const char* format, ...)
    {
        va_list args;
        va_start(args, format);
        const int n = vprintf(h, type, format, args);
        va_end(args);
        return n;
    }
    LV2_Log_Log feature{this, printf, vprintf};
};

class Lv2Ui : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        XInitThreads();
        server_ = new XServer;
    }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override
    {
        if (!server_->running())
            GTEST_SKIP() << server_->problem();
        display_ = XOpenDisplay(server_->display().c_str());
        ASSERT_NE(display_, nullptr);
        library_ = dlopen(TARVIDONIX_LV2_UI, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << dlerror();
        auto entry = reinterpret_cast<LV2UI_DescriptorFunction>(dlsym(library_, "lv2ui_descriptor"));
        ASSERT_NE(entry, nullptr);
        descriptor_ = entry(0);
        ASSERT_NE(descriptor_, nullptr);
        EXPECT_STREQ(descriptor_->URI, kUi);
        EXPECT_EQ(entry(1), nullptr);
        parent_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1200, 900, 0, 0,
                                      BlackPixel(display_, DefaultScreen(display_)));
        XMapWindow(display_, parent_);
        XSync(display_, False);
    }

    void TearDown() override
    {
        if (parent_)
            XDestroyWindow(display_, parent_);
        if (display_)
            XCloseDisplay(display_);
        if (library_)
            dlclose(library_);
    }

    // What a full host offers; `leave` names one feature it keeps back.
    std::vector<const LV2_Feature*> features(LV2_Handle plugin, const std::string& leave = "")
    {
        featureList_ = {{LV2_URID__map, Lv2World::get().mapFeature()},
                        {LV2_LOG__log, &log_.feature},
                        {LV2_UI__parent, reinterpret_cast<void*>(parent_)},
                        {LV2_UI__resize, &resize_.feature},
                        {LV2_INSTANCE_ACCESS_URI, plugin}};
        std::vector<const LV2_Feature*> out;
        for (const LV2_Feature& f : featureList_)
            if (f.URI != leave)
                out.push_back(&f);
        out.push_back(nullptr);
        return out;
    }

    LV2UI_Handle instantiate(const char* uri, const std::vector<const LV2_Feature*>& features, LV2UI_Widget* widget)
    {
        return descriptor_->instantiate(descriptor_, uri, TARVIDONIX_LV2_BUNDLE, nullptr, nullptr, widget,
                                        features.data());
    }

    static XServer* server_;
    Display* display_ = nullptr;
    void* library_ = nullptr;
    const LV2UI_Descriptor* descriptor_ = nullptr;
    ::Window parent_ = 0;
    ResizeRecord resize_;
    LogRecord log_;
    std::vector<LV2_Feature> featureList_;
};

XServer* Lv2Ui::server_ = nullptr;

TEST_F(Lv2Ui, EmbedsTheEditorInTheHostsWindowAtTheSizeItAsksForIdlesAndCloses)
{
    for (const char* uri : {kStereo, kMulti}) {
        SCOPED_TRACE(uri);
        resize_.asked.clear();
        Lv2Instance plugin(uri, 44100, kBlock);
        ASSERT_TRUE(plugin.ok());

        LV2UI_Widget widget = nullptr;
        LV2UI_Handle ui = instantiate(uri, features(plugin.handle()), &widget);
        ASSERT_NE(ui, nullptr) << log_.text;
        ASSERT_NE(widget, nullptr);
        const auto child = ::Window(reinterpret_cast<uintptr_t>(widget));
        EXPECT_EQ(childrenOf(display_, parent_), std::vector<::Window>{child});

        // The host sized its window from what the editor asked for: the
        // editor's window has that size.
        ASSERT_FALSE(resize_.asked.empty());
        const int width = resize_.asked.back().first, height = resize_.asked.back().second;
        XWindowAttributes attributes{};
        ASSERT_TRUE(XGetWindowAttributes(display_, child, &attributes));
        EXPECT_EQ(attributes.width, width);
        EXPECT_EQ(attributes.height, height);
        EXPECT_GE(width, 822);
        EXPECT_GE(height, 390);
        EXPECT_EQ(attributes.map_state, IsViewable);

        // The host idles while the plug-in plays; the editor draws meanwhile.
        const auto* idle = static_cast<const LV2UI_Idle_Interface*>(descriptor_->extension_data(LV2_UI__idleInterface));
        ASSERT_NE(idle, nullptr);
        int idleAnswer = 0;
        plugin.midi(0, 0x90, 60, 100);
        EXPECT_TRUE(waitUntil([&] {
            plugin.run(kBlock);
            idleAnswer |= idle->idle(ui);
            return WindowPicture(display_, child, width, height).colours() >= 2;
        })) << "the editor never drew";
        EXPECT_EQ(idleAnswer, 0) << "idle said the window closed";
        WindowPicture(display_, child, width, height).keep(std::string("lv2-ui-") + (uri == kStereo ? "stereo" : "multi"));
        EXPECT_EQ(descriptor_->extension_data("urn:nothing"), nullptr);

        descriptor_->cleanup(ui);
        XSync(display_, False);
        EXPECT_TRUE(childrenOf(display_, parent_).empty()) << "the editor's window outlived cleanup";
        plugin.run(kBlock); // the instance plays on without its editor
        EXPECT_EQ(log_.text, "");
    }
}

// The editor's keys of the settings file beside the plug-in reach the
// editor the user interface makes, as they reach the VST 2 module's: it
// opens at the size kept there.
TEST_F(Lv2Ui, OpensAtTheSizeTheSettingsFileKeeps)
{
    // A bundle of its own, so that its settings file is the test's. The size
    // is on the editor's steps of 6 pixels and fits the screen.
    TempDir bundle;
    std::filesystem::copy_file(std::string(TARVIDONIX_LV2_BUNDLE) + "tarvidonix.so", bundle.file("tarvidonix.so"));
    bundle.write("tarvidonix.ini", "keWidth=1002\r\nkeHeight=624\r\n");
    void* module = dlopen(bundle.file("tarvidonix.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(module, "lv2_descriptor"));
    ASSERT_NE(entry, nullptr);
    const LV2_Descriptor* plugin = entry(0);
    ASSERT_NE(plugin, nullptr);
    const LV2_Feature map{LV2_URID__map, Lv2World::get().mapFeature()};
    const LV2_Feature* pluginFeatures[] = {&map, nullptr};
    const std::string folder = bundle.path().string() + "/";
    LV2_Handle instance = plugin->instantiate(plugin, 44100, folder.c_str(), pluginFeatures);
    ASSERT_NE(instance, nullptr);

    LV2UI_Widget widget = nullptr;
    LV2UI_Handle ui = instantiate(plugin->URI, features(instance), &widget);
    ASSERT_NE(ui, nullptr) << log_.text;
    XWindowAttributes attributes{};
    ASSERT_TRUE(XGetWindowAttributes(display_, ::Window(reinterpret_cast<uintptr_t>(widget)), &attributes));
    EXPECT_EQ(attributes.width, 1002);
    EXPECT_EQ(attributes.height, 624);
    ASSERT_FALSE(resize_.asked.empty());
    EXPECT_EQ(resize_.asked.back(), std::make_pair(1002, 624));
    descriptor_->cleanup(ui);
    plugin->cleanup(instance);
    dlclose(module);
}

// Hosts the editor cannot serve: no editor, a line in the log naming why,
// nothing left in the host's window.
TEST_F(Lv2Ui, RefusesHostsItCannotServeWithALogLine)
{
    struct Case {
        const char* name;
        const char* uri;
        std::string leave;
        bool nullHandle;
        const char* logged;
    };
    const Case cases[] = {
        {"messages only", kStereo, LV2_INSTANCE_ACCESS_URI, false, "instance access"},
        {"instance access without a handle", kMulti, "", true, "instance access"},
        {"no parent window", kStereo, LV2_UI__parent, false, "parent"},
        {"another plug-in's URI", "urn:someone:else", "", false, "another plug-in"},
    };
    Lv2Instance plugin(kStereo, 44100, kBlock);
    ASSERT_TRUE(plugin.ok());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log_.text.clear();
        resize_.asked.clear();
        LV2UI_Widget widget = nullptr;
        EXPECT_EQ(instantiate(c.uri, features(c.nullHandle ? nullptr : plugin.handle(), c.leave), &widget), nullptr);
        EXPECT_EQ(widget, nullptr);
        EXPECT_NE(log_.text.find(c.logged), std::string::npos) << log_.text;
        EXPECT_TRUE(resize_.asked.empty());
        XSync(display_, False);
        EXPECT_TRUE(childrenOf(display_, parent_).empty());
    }
    plugin.run(kBlock);
}

} // namespace
} // namespace tv::test
