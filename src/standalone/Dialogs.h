// The stand-alone window's dialogs, drawn as modal panels inside it: the
// About box and the routing of the instrument's outputs to the playback
// ports. Each runs its own loop until closed, handing the window's timers
// and other events back as a menu does.
#pragma once

#include <X11/Xlib.h>
#include <cairo/cairo.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "standalone/DeviceSettings.h"
#include "standalone/PopupMenu.h"

namespace tv {

class DialogPanel {
public:
    // Centred in `parent`, which is `parentWidth` × `parentHeight`.
    DialogPanel(Display* display, Window parent, int parentWidth, int parentHeight, int width, int height,
                std::string caption);
    virtual ~DialogPanel();
    DialogPanel(const DialogPanel&) = delete;
    DialogPanel& operator=(const DialogPanel&) = delete;

    void run(const ModalHooks& hooks);

    static constexpr int kCaptionHeight = 24;

    // A button or list box, in the panel's coordinates.
    struct Button {
        int x = 0, y = 0, w = 0, h = 0;
        std::string text;
        bool contains(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
    };

protected:
    virtual void paint(cairo_t* cr) = 0;
    virtual void click(int x, int y, const ModalHooks& hooks) = 0;
    // Escape and Return: the dialog closes either way unless this says otherwise.
    virtual void accept() { done_ = true; }

    void redraw();
    void drawButton(cairo_t* cr, const Button& button) const;
    // The root position of a point of the panel, for menus opened from it.
    void rootOf(int x, int y, int& rootX, int& rootY) const;

    Display* display_;
    Window window_ = 0;
    cairo_surface_t* surface_ = nullptr;
    int width_, height_;
    std::string caption_;
    bool done_ = false;
};

// "About": the program, its version and build, and the notices.
class AboutPanel : public DialogPanel {
public:
    AboutPanel(Display* display, Window parent, int parentWidth, int parentHeight, std::vector<std::string> lines);

private:
    void paint(cairo_t* cr) override;
    void click(int x, int y, const ModalHooks& hooks) override;
    std::vector<std::string> lines_;
    Button ok_;
};

// Twenty rows of two lists: which playback port hears each instrument
// output. "Reset" puts every pair back on the first two ports; "OK" or
// closing keeps the lists. Both hand the table to `apply`.
class RoutingPanel : public DialogPanel {
public:
    using Routing = std::array<int, kRoutedChannels>;
    RoutingPanel(Display* display, Window parent, int parentWidth, int parentHeight, std::vector<std::string> labels,
                 int outputs, std::vector<std::string> ports, const Routing& routing,
                 std::function<void(const Routing&)> apply);
    ~RoutingPanel() override;

    // "Main L", "Main R", then "Out 2L", "Out 2R" ... or, with one pin label
    // per channel, "Out 3", "Out 4" ...
    static std::vector<std::string> outputLabels(bool perChannel);

    // Where things are, for a pointer (or a test) to find them.
    static int panelWidth();
    static int panelHeight();
    static Button listPlace(int output);
    static Button okPlace();

private:
    void paint(cairo_t* cr) override;
    void click(int x, int y, const ModalHooks& hooks) override;
    void accept() override;
    // The list of output `i`, with the port it names.
    Button list(int i) const;

    std::vector<std::string> labels_;
    int outputs_;
    std::vector<std::string> ports_;
    Routing routing_;
    std::function<void(const Routing&)> apply_;
    Button reset_, ok_;
};

} // namespace tv
