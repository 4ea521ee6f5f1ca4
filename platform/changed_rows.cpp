// Finding the band of changed rows between two frames (see changed_rows.h).
#include "platform/changed_rows.h"

#include <cstring>

namespace wf::platform {

// Returns an empty band {0,0} for a size of zero or less, and {height,height} when no row differs.
// Example: with height 5 and only rows 1 and 3 differing, first stops at 1 and end drops from 5 to
// 4, giving [1,4).
RowBand changed_rows(const uint32_t* shown, const uint32_t* next, int width, int height) {
  if (width <= 0 || height <= 0) return {};
  const size_t row_bytes = static_cast<size_t>(width) * sizeof(uint32_t);
  auto same = [&](int y) {
    const size_t at = static_cast<size_t>(y) * width;
    return std::memcmp(shown + at, next + at, row_bytes) == 0;
  };
  int first = 0;
  while (first < height && same(first)) ++first;
  if (first == height) return {height, height};
  int end = height;
  while (end > first + 1 && same(end - 1)) --end;
  return {first, end};
}

}  // namespace wf::platform
