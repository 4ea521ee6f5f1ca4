// A plain reading of the LZ77 coder's matching rule, for tests and the fuzz target to compare
// the program's coder against: pair chains with run nodes, every match found by walking the
// whole chain newest first, one byte at a time. Slow on purpose; it shares no code with
// store/lz77.cpp.
#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>

namespace wf::store::test {

// The token bits of one block, or an empty vector when the coded form is not smaller than
// the block (the coder's 0).
inline std::vector<uint8_t> reference_lz77(const uint8_t* b, int length) {
  struct Node {
    int start, run_end, next;
  };
  std::vector<int> heads(65536, -1);
  std::vector<Node> nodes;
  std::vector<uint8_t> out;
  long bit = 0;
  auto put = [&](uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i, ++bit) {
      if (bit % 8 == 0) out.push_back(0);
      if ((value >> i) & 1) out.back() |= static_cast<uint8_t>(0x80 >> (bit % 8));
    }
  };
  int entered = 0;
  auto insert = [&](int count) {
    for (int k = 0; k < count; ++k) {
      int c = ++entered;
      if (c < 2) continue;
      int pair = b[c - 2] * 256 + b[c - 1];
      int head = heads[pair];
      if (b[c - 2] == b[c - 1] && head >= 0 && nodes[head].run_end + 3 == c) {
        nodes[head].run_end = c - 2;
        continue;
      }
      nodes.push_back({c - 2, c - 2, head});
      heads[pair] = static_cast<int>(nodes.size()) - 1;
    }
  };
  int pos = 0;
  while (pos < length) {
    if (static_cast<int>(out.size()) >= length) return {};
    int best = 0, best_start = 0;
    if (pos < length - 1 && heads[b[pos] * 256 + b[pos + 1]] >= 0) {
      int n = heads[b[pos] * 256 + b[pos + 1]];
      best = 2;
      best_start = nodes[n].start;
      for (; n >= 0; n = nodes[n].next) {
        int d = nodes[n].start;
        int m = std::min(length - pos, pos - d);
        int len = 2;
        if (m >= 3)
          while (len < m && b[pos + len] == b[d + len]) ++len;
        if (len > best) {
          best = len;
          best_start = d;
        }
      }
    }
    if (best >= 2) {
      uint32_t v = static_cast<uint32_t>(best - 1);
      int q = 0;
      while ((2u << q) <= v) ++q;
      put(1, 1);
      put((1u << q) - 1, q);
      put(0, 1);
      put(v - (1u << q), q);
      int w = 0;
      while ((1 << w) < pos) ++w;
      put(static_cast<uint32_t>(best_start), w);
      insert(best);
      pos += best;
    } else {
      put(b[pos], 9);
      insert(1);
      pos += 1;
    }
  }
  if (static_cast<int>(out.size()) >= length) return {};
  return out;
}

}  // namespace wf::store::test
