/*
 * Translates Xlib key symbols and modifier masks into the editor's keys, modifier bits and typed
 * characters; each function depends only on its argument.
 */
#include "editor/X11Keys.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

// Xlib's "None" is a macro; the view has a key of that name.
#undef None

namespace tv {

unsigned modifiersFromX(unsigned state)
{
    // Only Shift, Control and Mod1 are kept, with Mod1 taken as Alt; lock, button and other
    // modifier bits are dropped.
    unsigned m = 0;
    if (state & ShiftMask)
        m |= kModShift;
    if (state & ControlMask)
        m |= kModControl;
    if (state & Mod1Mask)
        m |= kModAlt;
    return m;
}

EditorKey keyFromX(unsigned long sym)
{
    // Keypad keys map to the same keys as the main block, and ISO_Left_Tab (Shift+Tab) counts as
    // Tab; any other symbol gives None, so the caller tries characterFromX.
    switch (sym) {
    case XK_Up: case XK_KP_Up: return EditorKey::Up;
    case XK_Down: case XK_KP_Down: return EditorKey::Down;
    case XK_Left: case XK_KP_Left: return EditorKey::Left;
    case XK_Right: case XK_KP_Right: return EditorKey::Right;
    case XK_Page_Up: case XK_KP_Page_Up: return EditorKey::PageUp;
    case XK_Page_Down: case XK_KP_Page_Down: return EditorKey::PageDown;
    case XK_Home: case XK_KP_Home: return EditorKey::Home;
    case XK_End: case XK_KP_End: return EditorKey::End;
    case XK_Return: case XK_KP_Enter: return EditorKey::Enter;
    case XK_Tab: case XK_ISO_Left_Tab: return EditorKey::Tab;
    case XK_Escape: return EditorKey::Escape;
    case XK_Delete: case XK_KP_Delete: return EditorKey::Delete;
    case XK_BackSpace: return EditorKey::Backspace;
    default: return EditorKey::None;
    }
}

// Latin-1 key symbols are their own code points; Unicode ones carry theirs.
char32_t characterFromX(unsigned long sym)
{
    if (sym >= 0x20 && sym <= 0xff && sym != 0x7f)
        return char32_t(sym);
    // Symbols in the 0x01000000 range keep their low 24 bits as the code point.
    if ((sym & 0xff000000) == 0x01000000)
        return char32_t(sym & 0x00ffffff);
    return 0;
}

} // namespace tv
