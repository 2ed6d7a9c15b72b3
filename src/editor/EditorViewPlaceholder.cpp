// Stand-in for the view until its own source arrives: a plain panel.
#include "editor/EditorView.h"

namespace tv {

// Holds only the size and the dirty flag; no engine, settings or scale.
struct EditorView::Impl {
    int width = 900, height = 576;
    bool dirty = true;
};

EditorView::EditorView(Instance&, EditorSettings&, BrowserLoadTarget&) : impl_(new Impl) {}
EditorView::~EditorView()
{
    delete impl_;
}

void EditorView::setSize(int width, int height)
{
    // The size is stored as given, with no clamping or scaling.
    impl_->width = width;
    impl_->height = height;
    impl_->dirty = true;
}
int EditorView::width() const
{
    return impl_->width;
}
int EditorView::height() const
{
    return impl_->height;
}
void EditorView::setScreenSize(int, int) {}

void EditorView::draw(cairo_t* cr)
{
    cairo_set_source_rgb(cr, 0.2, 0.2, 0.25);
    cairo_paint(cr);
    // Sixteen bars 20 units apart, each redder than the last: red runs from 0.5 for the first to
    // 0.875 for the last.
    for (int part = 0; part < 16; ++part) {
        cairo_set_source_rgb(cr, 0.5 + part / 40.0, 0.4, 0.2);
        cairo_rectangle(cr, 10, 10 + part * 20, 200, 16);
        cairo_fill(cr);
    }
    impl_->dirty = false;
}
bool EditorView::needsRedraw() const
{
    return impl_->dirty;
}
void EditorView::mouseDown(int, int, int, unsigned, bool)
{
    impl_->dirty = true;
}
void EditorView::mouseMove(int, int, unsigned) {}
void EditorView::mouseUp(int, int, int, unsigned) {}
// Every key reports as taken and only asks for a redraw.
bool EditorView::key(EditorKey, unsigned, char32_t)
{
    impl_->dirty = true;
    return true;
}
void EditorView::wheel(int) {}
void EditorView::tick() {}

} // namespace tv
