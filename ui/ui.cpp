// The shared one-line GBK entry (see ui.h): character starts, typing, deletion, caret moves,
// select-all, copy and paste, the same for every field of the program.
#include "ui/ui.h"

#include <algorithm>
#include <cstring>

#include "draw/keys.h"
#include "platform/clipboard.h"
#include "platform/gbk.h"

namespace wf::ui {

namespace {

// The GBK lead-byte range; the second byte of a two-byte character is not tested here.
bool is_lead_byte(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

}  // namespace

// Walks from offset 0, stepping 2 over a byte with the high bit set and 1 otherwise; i is a start
// only if the walk lands on it: for "a\xB0\xA1b", i = 2 gives false and i = 3 gives true.
bool is_char_start(std::string_view text, int i) {
  if (i <= 0) return true;
  int k = 0;
  while (k < i) k += (static_cast<unsigned char>(text[k]) & 0x80) ? 2 : 1;
  return k == i;
}

int char_starts(std::string_view text, int* out) {
  int n = 0;
  int len = static_cast<int>(text.size());
  // For "a" plus one two-byte character this writes 0, 1, 3, -1 and returns 4, hence the size + 2
  // room needed in out.
  for (int i = 0; i < len; i += (static_cast<unsigned char>(text[i]) & 0x80) ? 2 : 1) out[n++] = i;
  out[n++] = len;
  out[n++] = -1;
  return n;
}

int cut_at_char(std::string_view text, int room) {
  int i = 0, len = static_cast<int>(text.size());
  while (i < len) {
    // A high byte at the very end counts as one byte, so a lone lead byte can still be kept.
    int w = (static_cast<unsigned char>(text[i]) & 0x80) && i + 1 < len ? 2 : 1;
    // With room 2 on "a\xB0\xA1", "a" fits but the two-byte character would need 3 bytes, so the
    // result is 1.
    if (i + w > room) break;
    i += w;
  }
  return i;
}

std::string typed_gbk(int code) {
  // The middle dot lies below kKeyWideFirst and is mapped directly to its GBK pair.
  if (code == kKeyMiddleDot) return "\xA1\xA4";
  // ASCII and the other codes below kKeyWideFirst, and codes past the Unicode range, produce
  // nothing.
  if (code < kKeyWideFirst || code > 0x10FFFF) return {};
  std::u16string wide;
  if (code < 0x10000) {
    wide.push_back(static_cast<char16_t>(code));
  } else {
    // Codes above 0xFFFF become a UTF-16 surrogate pair: 0x1F600 gives v = 0xF600, then 0xD83D and
    // 0xDE00.
    int v = code - 0x10000;
    wide.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
    wide.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
  }
  std::string gbk = platform::utf16_to_gbk(wide);
  // Only a single two-byte character with a valid lead byte is accepted; anything else is refused
  // as untypable.
  if (gbk.size() != 2 || !is_lead_byte(static_cast<unsigned char>(gbk[0]))) return {};
  return gbk;
}

bool clipboard_text(std::string* gbk) {
  // When opening fails the clipboard was never opened, so it is not closed either.
  if (platform::clipboard_open() != 0) return false;
  int r = platform::clipboard_get_text(gbk);
  platform::clipboard_close();
  return r == 0;
}

bool put_clipboard_text(std::string_view gbk) {
  if (platform::clipboard_open() != 0) return false;
  // Emptying first is what lets the put below take ownership of the clipboard's contents.
  platform::clipboard_empty();
  int r = platform::clipboard_put_text(std::string(gbk));
  platform::clipboard_close();
  return r == 0;
}

// ---- TextEntry ----

void TextEntry::reset(int maximum) {
  // Clamped so that at least the terminator fits and the text never exceeds the buffer: 0 becomes
  // 1, 1000 becomes 256.
  maximum_ = std::clamp(maximum, 1, kEntryCapacity);
  clear_text();
}

void TextEntry::clear_text() {
  // Zeroing the whole buffer keeps text_ terminated after any later shortening; the selection goes
  // with the text.
  std::memset(text_, 0, sizeof text_);
  length_ = caret_ = 0;
  select = kSelectNone;
}

void TextEntry::set_text(std::string_view text) {
  clear_text();
  // Text after an embedded NUL is dropped, as text() could never show it.
  text = text.substr(0, std::min(text.find('\0'), text.size()));
  // One byte stays for the terminator: with maximum 5 at most 4 bytes are kept, and a two-byte
  // character that would end at byte 5 is left out.
  length_ = cut_at_char(text, maximum_ - 1);
  std::memcpy(text_, text.data(), static_cast<size_t>(length_));
  caret_ = length_;
}

void TextEntry::set_caret(int offset) {
  // Clamped into the text, then moved back until it no longer sits on a second byte.
  offset = std::clamp(offset, 0, length_);
  while (offset > 0 && !is_char_start({text_, static_cast<size_t>(length_)}, offset)) --offset;
  caret_ = offset;
}

int TextEntry::prev_start(int offset) const {
  if (offset <= 0) return 0;
  int prev = 0;
  // Walks the character starts from 0 and keeps the last one before offset: offset 3 in
  // "a\xB0\xA1b" gives 1.
  for (int i = 0; i < offset; i += (static_cast<unsigned char>(text_[i]) & 0x80) ? 2 : 1) prev = i;
  return prev;
}

int TextEntry::next_start(int offset) const {
  if (offset >= length_) return length_;
  // min keeps a lead byte at the very end from moving the caret past the text.
  int w = is_lead_byte(static_cast<unsigned char>(text_[offset])) ? 2 : 1;
  return std::min(offset + w, length_);
}

bool TextEntry::insert(std::string_view bytes) {
  int n = static_cast<int>(bytes.size());
  // One byte fits while the text is under maximum - 1; a two-byte character while under
  // maximum - 2, so that a character never straddles the limit.
  if (n == 0 || length_ + n > maximum_ - 1) return false;
  // The tail from the caret moves right first so the new bytes can be written in place.
  std::memmove(text_ + caret_ + n, text_ + caret_, static_cast<size_t>(length_ - caret_));
  std::memcpy(text_ + caret_, bytes.data(), static_cast<size_t>(n));
  length_ += n;
  caret_ += n;
  text_[length_] = 0;
  return true;
}

void TextEntry::erase_before_caret() {
  if (caret_ <= 0) return;
  int from = prev_start(caret_);
  std::memmove(text_ + from, text_ + caret_, static_cast<size_t>(length_ - caret_));
  length_ -= caret_ - from;
  caret_ = from;
  // Zeroing everything past the new end keeps the bytes beyond length_ all NUL, as clear_text
  // leaves them.
  std::memset(text_ + length_, 0, static_cast<size_t>(kEntryCapacity - length_));
}

void TextEntry::erase_at_caret() {
  if (caret_ >= length_) return;
  int to = next_start(caret_);
  std::memmove(text_ + caret_, text_ + to, static_cast<size_t>(length_ - to));
  length_ -= to - caret_;
  std::memset(text_ + length_, 0, static_cast<size_t>(kEntryCapacity - length_));
}

void TextEntry::paste(std::string_view gbk) {
  // At most kPasteLimit bytes are read, and nothing after a NUL.
  gbk = gbk.substr(0, std::min({gbk.find('\0'), gbk.size(), size_t{kPasteLimit}}));
  // A selection is replaced by clearing the whole entry, which also puts the caret at 0 and drops
  // the selection.
  if (select != kSelectNone) clear_text();
  std::string result(text_, static_cast<size_t>(caret_));
  result.append(gbk);
  // The offset just after the pasted bytes, where the caret goes when nothing is cut.
  int behind = static_cast<int>(result.size());
  result.append(text_ + caret_, static_cast<size_t>(length_ - caret_));
  // Cut from the start: single bytes while fewer than maximum - 1 are kept, a two-byte
  // character only when it ends at least one byte before that bound.
  int keep = 0, len = static_cast<int>(result.size());
  while (keep < len) {
    bool wide = static_cast<unsigned char>(result[keep]) & 0x80;
    if (wide && keep + 1 >= len) break;  // a lead byte without its second byte
    // With maximum 6, single bytes are kept up to 5 in total, but a two-byte character only while
    // it ends by byte 4, so one at offset 3 is cut.
    if (wide ? keep + 2 > maximum_ - 2 : keep + 1 > maximum_ - 1) break;
    keep += wide ? 2 : 1;
  }
  bool cut = keep < len;
  clear_text();
  std::memcpy(text_, result.data(), static_cast<size_t>(keep));
  length_ = keep;
  // When the tail was cut the caret ends at the new end, otherwise right after the pasted text;
  // set_caret then moves it back onto a character start.
  caret_ = cut ? keep : std::min(behind, keep);
  set_caret(caret_);
}

void TextEntry::place_caret(int pixel_x, int char_width) {
  // Whole cells only: pixel 30 with width 7 gives column 4, and a zero width or negative x gives
  // column 0.
  int column = pixel_x > 0 && char_width > 0 ? pixel_x / char_width : 0;
  if (column <= 0) {
    caret_ = 0;
  } else if (column >= length_) {
    caret_ = length_;
  } else {
    // The walk stops at the first start beyond column, so in ASCII text column 4 puts the caret at
    // 5, after the character under the pointer.
    int c = 0;
    while (c <= column) c = next_start(c);
    caret_ = c;
  }
}

EntryKey TextEntry::key(int code, const EntryRules& rules) {
  // Remembered before the selection is cleared further down, so the edits below can still tell
  // whether to replace everything.
  const bool selected = select != kSelectNone;
  switch (code) {
    case kKeyCtrlA:
      // A second Ctrl+A leaves an existing selection as it is, yet the key still reports Moved.
      if (select == kSelectNone && length_ > 0) select = kSelectAll;
      return EntryKey::Moved;
    case kKeyCtrlC:
      if (!rules.copy || !selected || length_ == 0) return EntryKey::Ignored;
      put_clipboard_text({text_, static_cast<size_t>(length_)});
      return EntryKey::Copied;
    case kKeyEnter: select = kSelectNone; return EntryKey::Enter;
    case kKeyEscape: select = kSelectNone; return EntryKey::Esc;
    default: break;
  }
  if (!rules.editable) return EntryKey::Ignored;
  // Any other key that an editable entry handles ends the selection, including caret moves.
  select = kSelectNone;
  switch (code) {
    case kKeyTab: return EntryKey::Tab;
    case kKeyBackspace:
      // With a selection, Backspace and Delete both empty the whole entry, since only select-all
      // exists.
      if (selected)
        clear_text();
      else
        erase_before_caret();
      return EntryKey::Edited;
    case kKeyDelete:
      if (selected)
        clear_text();
      else
        erase_at_caret();
      return EntryKey::Edited;
    case kKeyCtrlV: {
      // Refused, and the clipboard left unread, when the entry is full with no selection to
      // replace.
      std::string clip;
      // A full entry takes a paste only in place of its selected text.
      if (!rules.paste || (length_ >= maximum_ - 1 && !selected) || !clipboard_text(&clip))
        return EntryKey::Ignored;
      if (rules.digits_only)
        clip.erase(
            std::remove_if(clip.begin(), clip.end(), [](char c) { return c < '0' || c > '9'; }),
            clip.end());
      // Makes paste() replace the whole text; paste clears the selection itself, and it is cleared
      // again here after a failed cut.
      if (selected) select = kSelectAll;
      paste(clip);
      select = kSelectNone;
      return EntryKey::Edited;
    }
    case kKeyEnd: caret_ = length_; return EntryKey::Moved;
    case kKeyHome: caret_ = 0; return EntryKey::Moved;
    case kKeyUp:
      if (!rules.up_down_move) return EntryKey::Ignored;
      [[fallthrough]];
    case kKeyLeft: caret_ = prev_start(caret_); return EntryKey::Moved;
    case kKeyDown:
      if (!rules.up_down_move) return EntryKey::Ignored;
      [[fallthrough]];
    case kKeyRight:
      // Moves right by one character, never past the text's end.
      if (caret_ < maximum_ && caret_ < length_) caret_ = next_start(caret_);
      return EntryKey::Moved;
    default: break;
  }
  std::string bytes;
  // In a digits-only field every other key, including GBK characters, is ignored.
  if (rules.digits_only && !(code >= '0' && code <= '9')) return EntryKey::Ignored;
  if (code >= 32 && code <= 126)
    bytes.assign(1, static_cast<char>(code));
  else
    bytes = typed_gbk(code);
  if (bytes.empty()) return EntryKey::Ignored;
  if (selected) clear_text();
  // A selected text that was cleared counts as Edited even when the new character then did not
  // fit.
  return insert(bytes) || selected ? EntryKey::Edited : EntryKey::Ignored;
}

}  // namespace wf::ui
