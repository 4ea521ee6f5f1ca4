// The shared immediate-mode behaviour of every button and every one-line text field of both
// screens: bars, menus, dialogs, the rename box and the sign-in fields all use these, so a
// button acts and an entry edits the same way everywhere.
//
// Buttons: each frame the owner describes its buttons with their rectangles; `button()`
// returns the state to draw (0 normal, 1 hovered, 2 pressed or disabled) and reports a click
// on the left release over an enabled button. A point on a rectangle's edge is outside.
//
// Entries: `TextEntry` holds GBK text of at most `maximum - 1` bytes with a byte caret that
// never stands inside a two-byte character. Keys are the codes of the drawing layer's
// nextkey(); the owner chooses the few rules that differ between fields with `EntryRules`.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "draw/keys.h"

namespace wf::ui {

// ---- The colours of the desk's own panels (search box, export dialog) ----

inline constexpr uint32_t kPanelFill = 0x161418;    // the panel
inline constexpr uint32_t kPanelEntry = 0x221F28;   // an entry or a row on it
inline constexpr uint32_t kPanelHover = 0x2F3A52;   // the row under the pointer
inline constexpr uint32_t kPanelAccent = 0x5B8DEF;  // edges, the chosen row
inline constexpr uint32_t kPanelText = 0xFCFCFC;

// ---- Pointer and buttons ----

// The pointer as the owner saw it this frame.
struct Pointer {
  int x = -1, y = -1;
  bool held = false;      // left button down now
  bool released = false;  // a left release happened this frame
};

struct Box {
  int left = 0, top = 0, right = 0, bottom = 0;
  static Box at(int x, int y, int width, int height) { return {x, y, x + width, y + height}; }
  bool contains(int x, int y) const { return left < x && x < right && top < y && y < bottom; }
};

inline constexpr int kNormal = 0, kHovered = 1, kPressed = 2, kDisabled = 2;

struct ButtonResult {
  int state = kNormal;   // what to draw
  bool clicked = false;  // run the action now
};

// One button for this frame. A disabled button shows state 2 and never acts.
inline ButtonResult button(const Box& box, const Pointer& p, bool enabled = true) {
  if (!enabled) return {kDisabled, false};
  if (!box.contains(p.x, p.y)) return {kNormal, false};
  if (p.released) return {kNormal, true};
  return {p.held ? kPressed : kHovered, false};
}

// ---- Text ----

// Typed characters from here on are converted to GBK by the entries (key codes: draw/keys.h).
inline constexpr int kKeyWideFirst = 592;

inline constexpr int kEntryCapacity = 256;  // bytes an entry can hold, terminator included
inline constexpr int kPasteLimit = 255;     // clipboard bytes a paste reads at most

// True when byte i of text starts a character (a lead byte after a complete character, or an
// ASCII byte).
bool is_char_start(std::string_view text, int i);
// Offsets of the characters of text, then its length, then -1 (an empty text: 0, 0, -1).
// `out` must hold text.size() + 2 values; returns the number written.
int char_starts(std::string_view text, int* out);
// The longest prefix of text that has at most `room` bytes and does not split a character.
int cut_at_char(std::string_view text, int room);
// The GBK bytes of a typed character code (the middle dot 183 and codes from 592 up); an
// empty text when the character has no two-byte form.
std::string typed_gbk(int code);

// The rules that differ between the program's fields.
struct EntryRules {
  bool editable = true;       // false: only Ctrl+A / Ctrl+C / Enter / Esc are reported
  bool copy = true;           // Ctrl+C copies a selected text (off for password fields)
  bool paste = true;          // Ctrl+V pastes clipboard text
  bool up_down_move = false;  // Up and Down move the caret like Left and Right
  bool digits_only = false;   // only the digits 0-9 are typed; a paste keeps only its digits
};

// What a key did, for the owner to act on.
enum class EntryKey { Ignored, Edited, Moved, Enter, Esc, Tab, Copied };

// Select-all states.
inline constexpr int kSelectNone = 0, kSelectDragging = 1, kSelectAll = 2;

class TextEntry {
 public:
  // Empties the entry and sets its limit: at most maximum - 1 bytes are kept (1..256).
  void reset(int maximum);
  // Replaces the text (cut to the limit without splitting a character); caret at the end.
  void set_text(std::string_view text);
  const char* text() const { return text_; }
  int length() const { return length_; }
  int caret() const { return caret_; }
  int maximum() const { return maximum_; }
  bool empty() const { return length_ == 0; }

  // Select-all state (kSelectNone, kSelectDragging, kSelectAll).
  int select = kSelectNone;

  // One key of nextkey(). Text keys first replace a selected text.
  EntryKey key(int code, const EntryRules& rules = {});
  // Inserts text (already GBK) at the caret, or in place of a selected text, cut so that
  // the entry keeps its limit without splitting a character.
  void paste(std::string_view gbk);
  // Caret to a column of 7-pixel (or `char_width`) cells from the text's left edge.
  void place_caret(int pixel_x_from_text_left, int char_width = 7);
  void set_caret(int offset);

 private:
  bool insert(std::string_view bytes);  // all or nothing, within the limit
  void erase_before_caret();
  void erase_at_caret();
  int prev_start(int offset) const;
  int next_start(int offset) const;
  void clear_text();

  char text_[kEntryCapacity] = {};
  int length_ = 0;
  int caret_ = 0;
  int maximum_ = kEntryCapacity;
};

// Clipboard text for the entries (GBK); false when the clipboard holds no text.
bool clipboard_text(std::string* gbk);
bool put_clipboard_text(std::string_view gbk);

}  // namespace wf::ui
