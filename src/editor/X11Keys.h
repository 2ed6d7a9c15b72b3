// X11's keys and modifier state in the editor's terms, for the editor's own
// window and the stand-alone window's menus and panels. Key symbols are
// Xlib's KeySym values; no X11 header here, whose macros would rewrite the
// editor's names.
#pragma once

#include "editor/EditorView.h"

namespace tv {

unsigned modifiersFromX(unsigned state);
EditorKey keyFromX(unsigned long sym);
// The character a key symbol types, 0 for none.
char32_t characterFromX(unsigned long sym);

} // namespace tv
