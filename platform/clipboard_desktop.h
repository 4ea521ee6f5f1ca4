// The desktop side of the platform clipboard (internal to clipboard.cpp and
// clipboard_x11.cpp): publishing what the program put, and fetching what another program
// offers.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/clipboard.h"

namespace wf::platform::detail {

struct ClipContent {
  bool has_text = false;
  std::string text;  // GBK
  bool has_bitmap = false;
  ClipBitmap bitmap;
  bool has_files = false;
  std::vector<std::string> files;
  bool has_drop_effect = false;
  int32_t drop_effect = 0;
};

// Readers of another program's replies (pure, so that they can be fuzzed).
// The atoms of a TARGETS reply (32-bit items, held as longs by Xlib): whole items only.
std::vector<unsigned long> targets_from_reply(const std::string& raw);
// An incremental (INCR) transfer put together piece by piece: add() takes the next piece
// and returns 1 when it was the empty piece that ends the transfer, 0 to go on, -1 when
// the whole would pass `limit` bytes (the transfer is then refused).
struct IncrTransfer {
  explicit IncrTransfer(size_t limit) : limit(limit) {}
  int add(const std::string& piece);
  size_t limit;
  std::string whole;
};
// A PNG reply as a bitmap: false when it does not decode or is too large.
bool png_reply_to_bitmap(const std::string& data, ClipBitmap* out);

// Offers this content to other programs. false when there is no desktop clipboard.
bool desktop_publish(const ClipContent& content);
// Reads what another program offers into *out. false when there is no desktop clipboard,
// when the program itself owns it, or when nobody offers anything.
bool desktop_fetch(ClipContent* out);

}  // namespace wf::platform::detail
