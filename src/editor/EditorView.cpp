/*
 * Implements the window-free editor view: the public EditorView forwards size, input, menus and
 * commands to its Impl and turns window pixels into editor units by dividing by the scale. Impl
 * holds the state that drawing and input share; the constructor raises the stored size to the
 * minimum, builds look and layout and takes a first snapshot. tick runs the control and command
 * work, then every second tick (or when snapshotSoon is set) takes a fresh engine snapshot aside,
 * lays pending wanted values and quality over it, and marks the view dirty only when sameOnScreen
 * finds a visible difference. Destruction stops notes the editor started and turns engine
 * measuring off.
 */
#include "editor/EditorView.h"

#include <algorithm>

#include "core/Sampler.h"
#include "editor/EditorViewImpl.h"
#include "state/BankKeeper.h"
#include "state/EditorSettings.h"

namespace tv {

EditorView::Impl::Impl(EditorView& o, Sampler& i, EditorSettings& s, BrowserLoadTarget& l, const EditorHost* h)
    : owner(o), instance(i), host(h), settings(s), loads(l), browser(s), sender(i.controls())
{
    // A settings file with a tiny or zero size still gives a usable view: each side is raised to
    // the editor's minimum before the first layout.
    width = std::max(s.keWidth, kEditorMinWidth);
    height = std::max(s.keHeight, kEditorMinHeight);
    refreshLook();
    // Without an engine no snapshot is taken here, but the block summary is still read, so voices,
    // load and sounding keys start filled.
    if (Engine* engine = instance.engine())
        takeSnapshot(*engine, selectedPart, snapshot, settings.MiddleC);
    readBlockSummary(instance.summary(), selectedPart, snapshot);
    installDefaultCommandHooks(*this);
}

SkinOptions EditorView::Impl::skinOptions() const
{
    SkinOptions o;
    o.theme = settings.Theme;
    o.folders = themeFolders(instance.keeper().moduleFolder, instance.keeper().InstallPath);
    o.colors = {double(settings.colorHue), double(settings.colorSaturation), double(settings.colorLuminance),
                double(settings.colorLightness)};
    return o;
}

void EditorView::Impl::refreshLook()
{
    const SkinOptions o = skinOptions();
    // A skin is fetched from Skin::shared only when none is held or its options differ from the
    // current ones, so a font-only change keeps the same skin.
    if (!skin || !(skin->options() == o))
        skin = Skin::shared(o);
    fonts.update(settings);
    relayout();
}

void EditorView::Impl::relayout()
{
    layout = computeLayout(width, height, settings);
    // At least one browser line is kept even when the layout leaves zero or fewer browser rows.
    browser.setVisibleLines(std::max(1, layout.browserRows));
    dirty = true;
}

namespace {

// Compares only what the editor draws, so a change the screen would not show costs no redraw.
bool sameOnScreen(const EngineSnapshot& a, const EngineSnapshot& b)
{
    for (int i = 0; i < kMidiParts; ++i) {
        const PartSummary &x = a.parts[i], &y = b.parts[i];
        if (x.text != y.text || x.error != y.error || x.channel != y.channel || x.VolGain != y.VolGain ||
            x.Panning != y.Panning || x.Out != y.Out || x.Mute != y.Mute || x.Solo != y.Solo)
            return false;
    }
    if (a.selectedPart != b.selectedPart || a.voices != b.voices || a.ramBytes != b.ramBytes ||
        int(a.cpu * 64) != int(b.cpu * 64) || a.quality != b.quality || a.sampleLine != b.sampleLine ||
        a.selectedFile != b.selectedFile || a.zones.size() != b.zones.size() ||
        !std::equal(std::begin(a.sounding), std::end(a.sounding), std::begin(b.sounding)) ||
        !std::equal(std::begin(a.partSounding), std::end(a.partSounding), std::begin(b.partSounding)))
        return false;
    // Safe to index b.zones here: the sizes were found equal above.
    for (size_t z = 0; z < a.zones.size(); ++z)
        if (a.zones[z].low != b.zones[z].low || a.zones[z].high != b.zones[z].high)
            return false;
    for (int page = 0; page < kKnobPages; ++page) {
        for (int k = 0; k < knobCount(page); ++k) {
            const KnobShown x = knobShown(page, k, a.selected), y = knobShown(page, k, b.selected);
            // Positions are compared by the knob frame they pick, so a move inside one frame does
            // not redraw.
            if (x.value != y.value || x.userSet != y.userSet || knobFrameFor(x.position) != knobFrameFor(y.position))
                return false;
        }
        bool activeA = false, activeB = false;
        if (pageButtonText(page, a.selected, activeA) != pageButtonText(page, b.selected, activeB) || activeA != activeB)
            return false;
    }
    return true;
}

} // namespace

EditorView::EditorView(Sampler& instance, EditorSettings& settings, BrowserLoadTarget& loads, const EditorHost* host)
    : impl_(new Impl(*this, instance, settings, loads, host))
{
    const int w = impl_->width, h = impl_->height;
    // The Impl already holds the default 900×576 pixels; zeroing the width keeps setSize from
    // returning early when the window asks for exactly that size, so the scale and editor units
    // are still worked out.
    impl_->pixelWidth = 0;
    setSize(w, h);
}

EditorView::~EditorView()
{
    // Nothing the editor started keeps sounding, and nothing measures for
    // a meter no one sees.
    Impl& v = *impl_;
    v.stopTestNotes();
    for (int part = 0; part < kMidiParts; ++part)
        v.clearHeldKeys(part);
    v.sender.flush();
    v.instance.setMeasureLoad(false);
    v.instance.setMeasureLevels(false);
    delete impl_;
}

void EditorView::setSize(int width, int height)
{
    Impl& v = *impl_;
    // Sides below 1 become 1, so the scale and the division by it never see zero.
    width = std::max(1, width);
    height = std::max(1, height);
    if (width == v.pixelWidth && height == v.pixelHeight)
        return;
    v.pixelWidth = width;
    v.pixelHeight = height;
    v.scale = editorScale(width, height);
    // Editor units are pixels divided by the scale and truncated: at a scale of 1.5, 1350×864
    // pixels give 900×576 units.
    v.width = int(width / v.scale);
    v.height = int(height / v.scale);
    // A panel or menu open across the change is placed for the new size.
    v.menu.close();
    v.relayout();
}

int EditorView::width() const
{
    return impl_->pixelWidth;
}

int EditorView::height() const
{
    return impl_->pixelHeight;
}

double EditorView::scale() const
{
    return impl_->scale;
}

void EditorView::setScreenSize(int width, int height)
{
    // Only stored; sizeCommand fits a chosen size to it.
    impl_->screenWidth = width;
    impl_->screenHeight = height;
}

bool EditorView::sizeCommand(int command)
{
    const EditorSize* size = editorSizeForCommand(command);
    if (!size)
        return false;
    int w = size->width, h = size->height;
    fitEditorSize(w, h, impl_->screenWidth, impl_->screenHeight);
    // The fitted size is what the settings keep, and the view takes it before the owner writes the
    // settings and the window is asked to resize.
    impl_->settings.keWidth = w;
    impl_->settings.keHeight = h;
    setSize(w, h);
    if (settingsChanged)
        settingsChanged();
    if (requestSize)
        requestSize(w, h);
    return true;
}

void EditorView::draw(cairo_t* cr)
{
    // Vectors and text are drawn at the scale; the theme's pictures are
    // scaled with cairo's good filter.
    cairo_save(cr);
    cairo_scale(cr, impl_->scale, impl_->scale);
    impl_->draw(cr);
    cairo_restore(cr);
    // Cleared only after a full draw; anything marked dirty during drawing is lost.
    impl_->dirty = false;
}

bool EditorView::needsRedraw() const
{
    return impl_->dirty;
}

void EditorView::mouseDown(int x, int y, int button, unsigned modifiers, bool doubleClick)
{
    const double s = impl_->scale;
    // Coordinates are truncated after scaling: x = 301 at a scale of 1.5 gives 200.
    impl_->mouseDown(int(x / s), int(y / s), button, modifiers, doubleClick);
}

void EditorView::mouseMove(int x, int y, unsigned modifiers)
{
    const double s = impl_->scale;
    impl_->mouseMove(int(x / s), int(y / s), modifiers);
}

void EditorView::mouseUp(int x, int y, int button, unsigned modifiers)
{
    const double s = impl_->scale;
    impl_->mouseUp(int(x / s), int(y / s), button, modifiers);
}

bool EditorView::key(EditorKey key, unsigned modifiers, char32_t character)
{
    // In the capture method "VST Mode" the editor acts on a key and passes
    // it on all the same.
    constexpr int kCaptureVstMode = 3;
    // With UseKeyMouseMode 3 this returns false even when the view acted on the key, so the caller
    // passes it on.
    return impl_->key(key, modifiers, character) && impl_->settings.UseKeyMouseMode != kCaptureVstMode;
}

void EditorView::wheel(int notches)
{
    impl_->wheel(notches);
}

void EditorView::tick()
{
    Impl& v = *impl_;
    ++v.ticks;
    v.controlsTick();
    v.commandsTick();
    const bool loading = v.loads.loading();
    // A load starting or ending marks the view dirty once, even when nothing else changed.
    if (loading != v.wasLoading) {
        v.wasLoading = loading;
        v.dirty = true;
    }
    if (loading) {
        // Progress moves (or, unknown, the bar sweeps) while a load runs.
        v.dirty = true;
        return; // the load holds the engine: keep what we have
    }
    if (Engine* engine = v.instance.engine()) {
        // Looked at a few times a second, and soon after a change was sent;
        // drawn again only when what shows changed.
        if ((v.ticks % 2 == 0 || v.snapshotSoon) && takeSnapshot(*engine, v.selectedPart, v.fresh, v.settings.MiddleC)) {
            v.snapshotSoon = false;
            readBlockSummary(v.instance.summary(), v.selectedPart, v.fresh);
            // Until the engine reports the quality that was asked for, the fresh copy shows the
            // wanted one; once they match, the settings are written and the wait ends.
            if (v.qualityWanted >= 0) {
                if (v.fresh.quality == v.qualityWanted) {
                    v.qualityWanted = -1;
                    if (settingsChanged)
                        settingsChanged(); // the settings file keeps the quality
                } else {
                    v.fresh.quality = v.qualityWanted;
                }
            }
            // The wanted value is settled against the fresh copy before the comparison, and laid
            // over the new snapshot only after the swap.
            v.settleWanted();
            if (!sameOnScreen(v.fresh, v.snapshot))
                v.dirty = true;
            // The old snapshot becomes the next fresh buffer, so its storage is reused.
            std::swap(v.fresh, v.snapshot);
            v.showWanted();
        }
    }
}

Browser& EditorView::browser()
{
    return impl_->browser;
}

int EditorView::selectedPart() const
{
    return impl_->selectedPart;
}

void EditorView::selectPart(int part)
{
    impl_->selectPart(part);
}

int EditorView::page() const
{
    return impl_->page;
}

void EditorView::showPage(int page)
{
    // Out-of-range pages and the page already shown are ignored without a redraw.
    if (page >= 0 && page < kKnobPages && page != impl_->page) {
        impl_->page = page;
        impl_->dirty = true;
    }
}

void EditorView::setMessage(const std::string& text)
{
    impl_->message = text;
    impl_->dirty = true;
}

void EditorView::refreshLook()
{
    impl_->refreshLook();
}

const PopupMenu* EditorView::openMenu() const
{
    // A menu object always exists; a pointer is handed out only while it is open.
    return impl_->menu.isOpen() ? &impl_->menu : nullptr;
}

bool EditorView::runCommand(int id, unsigned modifiers)
{
    return impl_->runCommand(id, modifiers);
}

MenuItem EditorView::commandItem(int id) const
{
    return impl_->commandItem(id);
}

bool EditorView::openMenu(const std::string& name, int x, int y)
{
    return impl_->openNamedMenu(name, x, y);
}

bool EditorView::openDialog(const std::string& name)
{
    return impl_->openDialogNamed(name);
}

const Dialog* EditorView::dialog() const
{
    return impl_->dialog.get();
}

CommandHooks& EditorView::commandHooks()
{
    return impl_->hooks;
}

void EditorView::Impl::selectPart(int part)
{
    // Out-of-range parts leave the selection unchanged.
    if (part < 0 || part >= kMidiParts)
        return;
    selectedPart = part;
    browser.restorePartState(part);
    // The snapshot is taken now so the new part shows at once; when the loading lock is busy, the
    // old part's figures stay until a later tick.
    if (Engine* engine = instance.engine())
        takeSnapshot(*engine, selectedPart, snapshot, settings.MiddleC);
    readBlockSummary(instance.summary(), selectedPart, snapshot);
    showWanted();
    dirty = true;
}

} // namespace tv
