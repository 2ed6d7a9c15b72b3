/*
 * Turns an X keysym and modifier state into the plug-in interface's key fields. Function keys are
 * found by offset, named keys from a table, and printable ASCII by its value; any other key is
 * refused.
 */
#include "standalone/VstKeys.h"

#include <X11/keysym.h>

namespace tv {

namespace {

// The interface's virtual-key codes, in its order.
enum VstVirtualKey : int {
    // The codes run on from 1 without gaps, so kF1 is 40 and kF12 is 51; vstKeyFor relies on F1 to
    // F12 being consecutive.
    kBack = 1, kTab, kClear, kReturn, kPause, kEscape, kSpace, kNext, kEnd, kHome, kLeft, kUp, kRight, kDown,
    kPageUp, kPageDown, kSelect, kPrint, kEnter, kSnapshot, kInsert, kDelete, kHelp, kNumpad0, kNumpad1, kNumpad2,
    kNumpad3, kNumpad4, kNumpad5, kNumpad6, kNumpad7, kNumpad8, kNumpad9, kMultiply, kAdd, kSeparator, kSubtract,
    kDecimal, kDivide, kF1, kF2, kF3, kF4, kF5, kF6, kF7, kF8, kF9, kF10, kF11, kF12, kNumLock, kScroll, kShift,
    kControl, kAlt, kEquals,
};

struct Named {
    KeySym sym;
    int code;
};

// Searched in order, and the first match wins; the left and right Shift, Control and Alt keys each
// give the same code.
constexpr Named kNamed[] = {
    {XK_BackSpace, kBack},   {XK_Tab, kTab},         {XK_Clear, kClear},         {XK_Return, kReturn},
    {XK_Pause, kPause},      {XK_Escape, kEscape},   {XK_space, kSpace},         {XK_Page_Down, kPageDown},
    {XK_End, kEnd},          {XK_Home, kHome},       {XK_Left, kLeft},           {XK_Up, kUp},
    {XK_Right, kRight},      {XK_Down, kDown},       {XK_Page_Up, kPageUp},        {XK_Select, kSelect},
    {XK_Print, kPrint},      {XK_KP_Enter, kEnter},  {XK_Insert, kInsert},       {XK_Delete, kDelete},
    {XK_Help, kHelp},        {XK_KP_0, kNumpad0},    {XK_KP_1, kNumpad1},        {XK_KP_2, kNumpad2},
    {XK_KP_3, kNumpad3},     {XK_KP_4, kNumpad4},    {XK_KP_5, kNumpad5},        {XK_KP_6, kNumpad6},
    {XK_KP_7, kNumpad7},     {XK_KP_8, kNumpad8},    {XK_KP_9, kNumpad9},        {XK_KP_Multiply, kMultiply},
    {XK_KP_Add, kAdd},       {XK_KP_Separator, kSeparator}, {XK_KP_Subtract, kSubtract}, {XK_KP_Decimal, kDecimal},
    {XK_KP_Divide, kDivide}, {XK_Num_Lock, kNumLock}, {XK_Scroll_Lock, kScroll}, {XK_Shift_L, kShift},
    {XK_Shift_R, kShift},    {XK_Control_L, kControl}, {XK_Control_R, kControl}, {XK_Alt_L, kAlt},
    {XK_Alt_R, kAlt},        {XK_KP_Equal, kEquals},
};

} // namespace

bool vstKeyFor(KeySym sym, VstKey& key)
{
    // Cleared first, so a refused key leaves both fields at 0.
    key = VstKey{};
    if (sym >= XK_F1 && sym <= XK_F12) {
        // Example: XK_F5 is four past XK_F1, which gives kF1 + 4, or 44.
        key.virtualKey = kF1 + int(sym - XK_F1);
        return true;
    }
    for (const Named& n : kNamed)
        if (n.sym == sym) {
            key.virtualKey = n.code;
            // Keys with a character of their own carry it as well.
            if (sym == XK_space)
                key.character = ' ';
            return true;
        }
    // In this range a keysym's value equals its ASCII code, so XK_a gives the character 97. Space
    // was already taken by the table, and keys past the tilde, such as accented letters, are
    // refused.
    if (sym > XK_space && sym <= XK_asciitilde) {
        key.character = int(sym);
        return true;
    }
    return false;
}

int vstModifiers(unsigned int state)
{
    int modifiers = 0;
    if (state & ShiftMask)
        modifiers |= kVstShift;
    // Mod1 is taken as Alt; kVstCommand is never set.
    if (state & Mod1Mask)
        modifiers |= kVstAlternate;
    if (state & ControlMask)
        modifiers |= kVstControl;
    return modifiers;
}

} // namespace tv
