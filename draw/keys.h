// The one table of key codes. nextkey() codes: characters and Ctrl+letter as their codes,
// navigation keys and F1-F16 with KEY_SPECIAL added (draw/graphics.h). keydown() codes:
// the keyboard's virtual keys. Every part that tests a key names it from here.
#pragma once

namespace wf {

// ---- nextkey() codes ----
inline constexpr int kKeyCtrlA = 1;
inline constexpr int kKeyCtrlB = 2;
inline constexpr int kKeyCtrlC = 3;
inline constexpr int kKeyCtrlF = 6;
inline constexpr int kKeyBackspace = 8;
inline constexpr int kKeyTab = 9;
inline constexpr int kKeyCtrlL = 12;
inline constexpr int kKeyEnter = 13;
inline constexpr int kKeyCtrlN = 14;
inline constexpr int kKeyCtrlR = 18;
inline constexpr int kKeyCtrlU = 21;
inline constexpr int kKeyCtrlV = 22;
inline constexpr int kKeyCtrlX = 24;
inline constexpr int kKeyCtrlY = 25;
inline constexpr int kKeyCtrlZ = 26;
inline constexpr int kKeyEscape = 27;
inline constexpr int kKeyMiddleDot = 183;  // the character, typed
inline constexpr int kKeyPageUp = 0x121;
inline constexpr int kKeyPageDown = 0x122;
inline constexpr int kKeyEnd = 0x123;
inline constexpr int kKeyHome = 0x124;
inline constexpr int kKeyLeft = 0x125;
inline constexpr int kKeyUp = 0x126;
inline constexpr int kKeyRight = 0x127;
inline constexpr int kKeyDown = 0x128;
inline constexpr int kKeyDelete = 0x12E;
inline constexpr int kKeyCtrlF1 = 0x170;
// Ctrl with a digit key of the main block: this code plus the digit (Ctrl+0 is the code
// itself), queued with the digit's press however short it was. Ctrl and Alt never type.
inline constexpr int kKeyCtrlDigit = 0x180;

// ---- keydown() codes ----
inline constexpr int kKeyShift = 16;
inline constexpr int kKeyCtrl = 17;
inline constexpr int kKeyAlt = 18;     // the left Alt: an accelerator
inline constexpr int kKeyAltGr = 200;  // the right Alt: AltGr on many layouts, types text (a
                                       // code of its own that nextkey never reports)
inline constexpr int kKeyF6 = 117;
inline constexpr int kKeyX = 'X';
inline constexpr int kKey0 = '0';

}  // namespace wf
