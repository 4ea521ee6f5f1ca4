// The rows in which a new frame differs from the one on the screen. Windows send only this
// band to the display; a frame that changed nothing sends nothing.
#pragma once
#include <cstdint>

namespace wf::platform {

// Rows [first, end) of a frame; empty when first == end.
struct RowBand {
  int first = 0;
  int end = 0;
  bool empty() const { return first >= end; }
};

// Compares two frames of width x height pixels row by row, from the top down to the first
// differing row and from the bottom up to the last one; everything between is the band.
RowBand changed_rows(const uint32_t* shown, const uint32_t* next, int width, int height);

}  // namespace wf::platform
