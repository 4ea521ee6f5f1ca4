// What a case's text holds besides plain lines: the content item kinds of the record's item
// slots, the "**img:NN" / "**fle:NN" / "**htp:NN" markers that place them in the text, and
// the check of an item path. Shared by the widget and by whatever reads records without one
// (the headless export).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "store/records.h"

namespace wf::cases {

// Content item kinds (CaseRecord item slots).
constexpr uint32_t kItemFree = 0;
constexpr uint32_t kItemFile = 0x1011;   // path: the file's own path on this computer
constexpr uint32_t kItemImage = 0x1012;  // path: relative to the data folder
constexpr uint32_t kItemLink = 0x1020;   // path: the address; name: the page title
constexpr uint32_t kItemLinkWait = 0x1021;

// The text length that layout may use, leaving room for the terminator.
int content_length(const store::CaseRecord* rec);
// The slot number of a marker at `at` when the bytes there are one ("**img:", "**fle:",
// "**htp:" and two digits naming a slot 0..29, then a newline or the end); its
// kind in *kind and its byte count in *bytes. -1 when not a marker.
int marker_at(const char* text, int at, int len, uint32_t* kind, int* bytes);
// A stored item path that stays inside the data folder: relative, no ".." part, no drive
// or root. Empty when the path is unusable.
std::string safe_item_path(const char* field, size_t cap);

}  // namespace wf::cases
