#include "standalone/Dialogs.h"

#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <cairo/cairo-xlib.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "standalone/Drawing.h"

namespace tv {

namespace {

int64_t millisecondsNow()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

constexpr int kMargin = 12;
constexpr int kButtonWidth = 80;
constexpr int kButtonHeight = 24;

} // namespace

DialogPanel::DialogPanel(Display* display, Window parent, int parentWidth, int parentHeight, int width, int height,
                         std::string caption)
    : display_(display), width_(width), height_(height), caption_(std::move(caption))
{
    const int x = std::max(0, (parentWidth - width) / 2), y = std::max(0, (parentHeight - height) / 2);
    XSetWindowAttributes attributes{};
    attributes.background_pixel = drawing::kFace;
    attributes.event_mask = ExposureMask | ButtonPressMask | KeyPressMask;
    window_ = XCreateWindow(display_, parent, x, y, unsigned(width), unsigned(height), 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWBackPixel | CWEventMask, &attributes);
    surface_ = cairo_xlib_surface_create(display_, window_, DefaultVisual(display_, DefaultScreen(display_)), width, height);
    // Above the editor's frame, which is the parent's other child.
    XMapRaised(display_, window_);
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
}

DialogPanel::~DialogPanel()
{
    cairo_surface_destroy(surface_);
    XDestroyWindow(display_, window_);
    XFlush(display_);
}

void DialogPanel::rootOf(int x, int y, int& rootX, int& rootY) const
{
    Window child = 0;
    XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), x, y, &rootX, &rootY, &child);
}

void DialogPanel::redraw()
{
    using namespace drawing;
    cairo_t* cr = cairo_create(surface_);
    cairo_push_group(cr);
    rectangle(cr, 0, 0, width_, height_, kFace);
    rectangle(cr, 0, 0, width_, kCaptionHeight, kHighlight);
    outline(cr, 0, 0, width_, height_, kFrame);
    useFont(cr);
    color(cr, kHighlightText);
    text(cr, 8, kCaptionHeight / 2.0, caption_);
    color(cr, kText);
    paint(cr);
    cairo_pop_group_to_source(cr);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface_);
    XFlush(display_);
}

void DialogPanel::drawButton(cairo_t* cr, const Button& button) const
{
    using namespace drawing;
    rectangle(cr, button.x, button.y, button.w, button.h, 0xE1E1E1);
    outline(cr, button.x, button.y, button.w, button.h, kShadow);
    color(cr, kText);
    text(cr, button.x + (button.w - textWidth(cr, button.text)) / 2.0, button.y + button.h / 2.0, button.text);
}

void DialogPanel::run(const ModalHooks& hooks)
{
    redraw();
    int64_t lastIdle = millisecondsNow();
    while (!done_) {
        while (!done_ && XPending(display_)) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.xany.window != window_) {
                // Clicks and keys elsewhere in the window wait for the dialog
                // to close; everything else keeps the window alive.
                if (event.type != ButtonPress && event.type != ButtonRelease && event.type != KeyPress
                    && event.type != KeyRelease && hooks.otherEvent)
                    hooks.otherEvent(event);
                continue;
            }
            if (event.type == Expose && event.xexpose.count == 0) {
                redraw();
            } else if (event.type == ButtonPress && event.xbutton.button == Button1) {
                click(event.xbutton.x, event.xbutton.y, hooks);
                if (!done_)
                    redraw();
            } else if (event.type == KeyPress) {
                const KeySym key = XLookupKeysym(&event.xkey, 0);
                if (key == XK_Escape || key == XK_Return || key == XK_KP_Enter)
                    accept();
            }
        }
        if (done_)
            break;
        pollfd fd{ConnectionNumber(display_), POLLIN, 0};
        poll(&fd, 1, 100);
        if (const int64_t now = millisecondsNow(); now - lastIdle >= 100) {
            lastIdle = now;
            if (hooks.idle && !hooks.idle())
                accept();
        }
    }
}

// ------------------------------------------------------------------ About

AboutPanel::AboutPanel(Display* display, Window parent, int parentWidth, int parentHeight, std::vector<std::string> lines)
    : DialogPanel(display, parent, parentWidth, parentHeight, 420,
                  kCaptionHeight + kMargin + int(lines.size()) * 20 + kMargin + kButtonHeight + kMargin, "About"),
      lines_(std::move(lines))
{
    ok_ = {width_ - kMargin - kButtonWidth, height_ - kMargin - kButtonHeight, kButtonWidth, kButtonHeight, "OK"};
}

void AboutPanel::paint(cairo_t* cr)
{
    double y = kCaptionHeight + kMargin + 10;
    for (const std::string& line : lines_) {
        drawing::text(cr, kMargin, y, line);
        y += 20;
    }
    drawButton(cr, ok_);
}

void AboutPanel::click(int x, int y, const ModalHooks&)
{
    if (ok_.contains(x, y))
        done_ = true;
}

// ------------------------------------------------------------------ routing

namespace {

constexpr int kRows = kRoutedChannels / 2;
constexpr int kRowHeight = 22;
constexpr int kLabelWidth = 64;
constexpr int kListWidth = 170;
constexpr int kColumnWidth = kLabelWidth + kListWidth + kMargin;
constexpr int kListTop = DialogPanel::kCaptionHeight + kMargin + 20;

} // namespace

std::vector<std::string> RoutingPanel::outputLabels(bool perChannel)
{
    std::vector<std::string> labels{"Main L", "Main R"};
    char text[16];
    for (int i = 2; i < kRoutedChannels; ++i) {
        if (perChannel)
            std::snprintf(text, sizeof text, "Out %i", i + 1);
        else
            std::snprintf(text, sizeof text, "Out %i%c", i / 2 + 1, i % 2 ? 'R' : 'L');
        labels.push_back(text);
    }
    return labels;
}

int RoutingPanel::panelWidth()
{
    return 2 * kColumnWidth + kMargin;
}

int RoutingPanel::panelHeight()
{
    return kListTop + kRows * kRowHeight + kMargin + kButtonHeight + kMargin;
}

RoutingPanel::Button RoutingPanel::okPlace()
{
    return {panelWidth() - kMargin - kButtonWidth, panelHeight() - kMargin - kButtonHeight, kButtonWidth, kButtonHeight,
            "OK"};
}

RoutingPanel::Button RoutingPanel::listPlace(int output)
{
    return {kMargin + (output % 2) * kColumnWidth + kLabelWidth, kListTop + (output / 2) * kRowHeight + 1, kListWidth,
            kRowHeight - 2, ""};
}

RoutingPanel::RoutingPanel(Display* display, Window parent, int parentWidth, int parentHeight,
                           std::vector<std::string> labels, int outputs, std::vector<std::string> ports,
                           const Routing& routing, std::function<void(const Routing&)> apply)
    : DialogPanel(display, parent, parentWidth, parentHeight, panelWidth(), panelHeight(), "Routing"),
      labels_(std::move(labels)), outputs_(outputs), ports_(std::move(ports)), routing_(routing), apply_(std::move(apply))
{
    ok_ = okPlace();
    reset_ = {ok_.x - kMargin - kButtonWidth, ok_.y, kButtonWidth, kButtonHeight, "Reset"};
}

RoutingPanel::~RoutingPanel() = default;

RoutingPanel::Button RoutingPanel::list(int i) const
{
    Button b = listPlace(i);
    const int port = routing_[size_t(i)];
    b.text = port >= 0 && port < int(ports_.size()) ? ports_[size_t(port)] : "---";
    return b;
}

void RoutingPanel::paint(cairo_t* cr)
{
    using namespace drawing;
    text(cr, kMargin, kCaptionHeight + kMargin + 4, "Instrument outputs and the playback ports that hear them:");
    for (int i = 0; i < kRoutedChannels; ++i) {
        const Button b = list(i);
        const bool exists = i < outputs_;
        color(cr, exists ? kText : kGreyText);
        text(cr, b.x - kLabelWidth, b.y + b.h / 2.0, i < int(labels_.size()) ? labels_[size_t(i)] : "");
        rectangle(cr, b.x, b.y, b.w, b.h, exists ? 0xFFFFFF : kFace);
        outline(cr, b.x, b.y, b.w, b.h, kShadow);
        color(cr, exists ? kText : kGreyText);
        cairo_save(cr);
        cairo_rectangle(cr, b.x, b.y, b.w - 16, b.h);
        cairo_clip(cr);
        text(cr, b.x + 4, b.y + b.h / 2.0, b.text);
        cairo_restore(cr);
        // The drop-down arrow.
        const double ax = b.x + b.w - 12, ay = b.y + b.h / 2.0;
        cairo_move_to(cr, ax, ay - 2);
        cairo_line_to(cr, ax + 7, ay - 2);
        cairo_line_to(cr, ax + 3.5, ay + 2.5);
        cairo_close_path(cr);
        cairo_fill(cr);
    }
    drawButton(cr, reset_);
    drawButton(cr, ok_);
}

void RoutingPanel::click(int x, int y, const ModalHooks& hooks)
{
    if (ok_.contains(x, y)) {
        accept();
        return;
    }
    if (reset_.contains(x, y)) {
        routing_ = DeviceSettings::defaultRouting();
        apply_(routing_);
        return;
    }
    for (int i = 0; i < outputs_ && i < kRoutedChannels; ++i) {
        const Button b = list(i);
        if (!b.contains(x, y))
            continue;
        std::vector<MenuItem> items;
        for (size_t p = 0; p < ports_.size(); ++p)
            items.push_back(MenuItem::item(int(p), ports_[p], int(p) == routing_[size_t(i)]));
        if (items.empty())
            items.push_back(MenuItem::item(-1, "---", false, true));
        int rootX = 0, rootY = 0;
        rootOf(b.x, b.y + b.h, rootX, rootY);
        // The panel's own window is redrawn while the list is open.
        ModalHooks listHooks{hooks.idle, [this, &hooks](XEvent& event) {
                                 if (event.xany.window == window_) {
                                     if (event.type == Expose && event.xexpose.count == 0)
                                         redraw();
                                 } else if (hooks.otherEvent) {
                                     hooks.otherEvent(event);
                                 }
                             }};
        PopupMenu menu(display_);
        const int chosen = menu.run(items, rootX, rootY, listHooks);
        if (chosen >= 0)
            routing_[size_t(i)] = chosen;
        return;
    }
}

void RoutingPanel::accept()
{
    apply_(routing_);
    done_ = true;
}

} // namespace tv
