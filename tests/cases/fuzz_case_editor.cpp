// The post editor over arbitrary content: the input's first bytes are a key sequence, the
// rest the record's text, and the item slots are filled with every kind (pictures whose
// files are missing or whose paths leave the data folder among them). Layout, every key,
// pointer selection, undo and redo must keep every index inside its table and the text a
// terminated string inside its field.
//   input: [n] [n key bytes] [text...]
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "cases/case_widget.h"
#include "draw/graphics.h"
#include "platform/clock.h"
#include "platform/paths.h"

using namespace wf;

namespace {

// The key a byte stands for: the editor's table, printable bytes and wide characters.
int key_of(uint8_t b, uint8_t next) {
  static const int kKeys[] = {1,     3,     8,     13,     22,     25,     26,     27,
                              0x121, 0x122, 0x123, 0x124,  0x125,  0x126,  0x127,  0x128,
                              0x12E, 183,   200,   0x4E2D, 0x20AC, 0xFFFF, 0xD800, 880};
  if (b < sizeof kKeys / sizeof kKeys[0]) return kKeys[b];
  if (b >= 0xF0) return 0x4E00 + next * 16;
  return b;
}

cases::ClipboardContent g_offer;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    platform::use_virtual_clock(true);
    platform::set_program_folder("/nonexistent-wf-fuzz");
    draw::usebackend(draw::BACKEND_HEADLESS);
    draw::initgraph(640, 480);
    cases::g_case_desk.front_slot = [] { return 0; };
    cases::g_case_desk.focus = [] { return 100; };
    cases::g_content_services.read_clipboard = [] { return g_offer; };
    cases::g_content_services.put_text = [](const char*, size_t) { return 0; };
    cases::g_content_services.page_title = [](const char*, std::string*) { return false; };
    return true;
  }();
  (void)ready;
  if (size == 0) return 0;
  size_t nkeys = data[0];
  if (nkeys > size - 1) nkeys = size - 1;
  const uint8_t* keys = data + 1;
  const uint8_t* text = keys + nkeys;
  size_t text_size = size - 1 - nkeys;

  auto rec = std::make_unique<store::CaseRecord>();
  std::memset(rec.get(), 0, sizeof *rec);
  rec->width = 300;
  rec->height = 260;
  rec->caret_offset = nkeys > 0 ? keys[0] * 13 : 0;
  rec->caret_line = -7;
  rec->first_row = text_size > 0 ? text[0] : 0;
  std::memcpy(rec->text, text, text_size < sizeof rec->text ? text_size : sizeof rec->text);
  static const uint32_t kKinds[] = {0, 0x1011, 0x1012, 0x1020, 0x1021, 7};
  for (int i = 0; i < store::kContentItems; ++i) {
    store::ContentItem& item = rec->items[i];
    item.kind = kKinds[i % 6];
    std::memset(item.name, 'n', sizeof item.name);  // unterminated on purpose
    std::strcpy(item.path, i % 4 == 0 ? "..\\..\\etc\\passwd" : "1\\jpg\\gone.jpg");
  }
  cases::CaseWidget widget;
  if (widget.create_on(rec.get(), {0, 0, 0}, 0, 0, 0) != cases::kCaseOk) return 0;
  g_offer.kind = 1;
  g_offer.data.assign(reinterpret_cast<const char*>(text), text_size > 64 ? 64 : text_size);
  const int x = widget.x(), y = widget.y();
  for (size_t i = 0; i < nkeys; ++i) {
    int k = key_of(keys[i], i + 1 < nkeys ? keys[i + 1] : 0);
    if (k == 200) {  // a drag selection from the caret to a point given by the next byte
      int px = x + 12 + (keys[i] % 40) * 7, py = y + 40 + (i % 11) * 20;
      widget.hover_update(true, px, py);
      widget.pointer_drag(draw::MOUSEREC{px, py, draw::MOUSE_MOVE, 0, 0}, 0, 0, 0);
      widget.pointer_drag(draw::MOUSEREC{px, py, draw::MOUSE_MOVE, 0, 0}, 0, 0, cases::kDragEnd);
      widget.pointer_release(px, py);
      continue;
    }
    widget.key(k);
    widget.hover_update(false, x + 5, y + 5);
  }
  widget.wheel(-120, x + 20, y + 40);
  if (std::memchr(rec->text, 0, sizeof rec->text) == nullptr) __builtin_trap();
  return 0;
}
