// The LZ77 block coder: bit writer and reader, pair chains with run nodes, the match finder
// and the two block operations.
#include "store/lz77.h"

#include <cstring>

namespace wf::store {
namespace {

constexpr int kPairCount = 65536;
constexpr int kNodeCount = 65536;
constexpr int kLevelBits = 14;
constexpr int kLevelHeads = 1 << kLevelBits;
// The search chains link node starts (block positions); this ends a chain.
constexpr uint16_t kNoStart = 0xFFFF;
// Pair chains of at most this many nodes are simply walked.
constexpr int kShortChain = 24;

// Prefix lengths of the search chains, longest first. The last level (3) only has to find the
// newest candidate of length 3; below it the pair chain's head gives length 2.
constexpr int kLz77Levels = 6;
constexpr int kLevelLength[kLz77Levels] = {32, 16, 12, 7, 4, 3};
// A level walk that has found this many candidates cut by their distance (each older one a
// little longer: periodic data) scans the rest of its chain oldest first.
constexpr int kCutByDistance = 3;

inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// A hash of the k bytes at p, read as at most two 8-byte words (p + k must lie within the
// block, and so must p + 8). Equal prefixes give equal hashes; collisions are checked by the
// comparison.
inline unsigned prefix_hash(const uint8_t* p, int k) {
  uint64_t v;
  if (k >= 8) {
    v = load64(p) * 0x9E3779B97F4A7C15ull ^ load64(p + k - 8);
  } else {
    v = load64(p) & ((1ull << (8 * k)) - 1);
  }
  v *= 0xD6E8FEB86659FD93ull;
  return static_cast<unsigned>(v >> (64 - kLevelBits));
}

// The smallest w with 2^w >= pos: the width of a start position written at pos.
inline int start_width(int pos) {
  return pos <= 1 ? 0 : 32 - __builtin_clz(static_cast<unsigned>(pos - 1));
}

// The index of the first difference between a[i] and b[i] for i in [from, limit), or limit.
inline int agree_until(const uint8_t* a, const uint8_t* b, int from, int limit) {
  int i = from;
  while (i + 8 <= limit) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) return i + (__builtin_ctzll(x ^ y) >> 3);
    i += 8;
  }
  while (i < limit && a[i] == b[i]) ++i;
  return i;
}

struct BitWriter {
  uint8_t* out;
  int32_t byte_pos = 0;
  uint64_t acc = 0;
  int bits = 0;  // pending bits in acc, fewer than 8 between calls

  void put(uint32_t value, int count) {
    if (count == 0) return;
    acc = (acc << count) | value;
    bits += count;
    while (bits >= 8) {
      bits -= 8;
      out[byte_pos++] = static_cast<uint8_t>(acc >> bits);
    }
  }
  int32_t finish() {
    if (bits > 0) out[byte_pos++] = static_cast<uint8_t>(acc << (8 - bits));
    bits = 0;
    return byte_pos;
  }
};

// Reads bits most significant first. Bits past the end of the input read as zero and set
// `overrun`, so the decoder checks once per token instead of once per bit.
struct BitReader {
  const uint8_t* in;
  size_t size;
  size_t next = 0;   // next byte to load
  uint64_t acc = 0;  // pending bits, left-aligned
  int bits = 0;
  bool overrun = false;

  uint32_t get(int count) {  // count 0 ... 32
    if (count == 0) return 0;
    if (bits < count) {
      while (bits <= 56 && next < size) {
        acc |= static_cast<uint64_t>(in[next++]) << (56 - bits);
        bits += 8;
      }
      if (bits < count) {
        overrun = true;
        bits = count;
      }
    }
    uint32_t v = static_cast<uint32_t>(acc >> (64 - count));
    acc <<= count;
    bits -= count;
    return v;
  }
};

void put_length_code(BitWriter& w, int n) {
  uint32_t v = static_cast<uint32_t>(n - 1);
  int q = 31 - __builtin_clz(v);
  w.put((1u << q) - 1, q);  // q one bits
  w.put(0, 1);
  w.put(v - (1u << q), q);
}

}  // namespace

Lz77Coder::Lz77Coder() = default;
Lz77Coder::~Lz77Coder() = default;

// Enters the pairs that the next `count` bytes complete into their chains. A run of one
// byte extends its node's run end in one step.
void Lz77Coder::insert(int count) {
  const uint8_t* b = window_;
  const int end = window_length_ + count;
  int c = window_length_;
  if (c < 1) c = 1;  // the first byte completes no pair
  while (++c <= end) {
    uint8_t first = b[c - 2], second = b[c - 1];
    Pair& pair = pairs_[first * 256u + second];
    if (first == second && pair.head != 0 && nodes_[pair.head].run_end + 3 == c) {
      while (c < end && b[c] == first) ++c;  // the run goes on to byte c - 1
      nodes_[pair.head].run_end = static_cast<uint16_t>(c - 2);
      continue;
    }
    Node& node = nodes_[next_node_];
    node.start = static_cast<uint16_t>(c - 2);
    node.run_end = static_cast<uint16_t>(c - 2);
    node.next = pair.head;
    pair.head = static_cast<uint16_t>(next_node_);
    if (pair.count < 0xFFFF) ++pair.count;
    ++next_node_;
  }
  window_length_ = end;
}

// Files the nodes pending_[0 .. count) (newest first) into the level's search chain, oldest
// first, so that the nodes of one prefix stay newest first in the chain.
void Lz77Coder::file_pending(int count, int level) {
  const int k = kLevelLength[level];
  uint16_t* heads = level_heads_.get() + level * kLevelHeads;
  uint16_t* next = level_next_.get() + level * kNodeCount;
  // The hash reads 8 bytes, so nodes within 8 bytes of the block end are not filed (no match
  // from there can be as long as k).
  const int last = block_length_ - (k > 8 ? k : 8);
  while (count > 0) {
    int start = nodes_[pending_[--count]].start;
    if (start > last) continue;
    unsigned h = prefix_hash(window_ + start, k);
    next[start] = heads[h];
    heads[h] = static_cast<uint16_t>(start);
  }
}

// The longest match at pos (newest of equal length) by walking the whole pair chain; returns
// its length (0 = none).
int Lz77Coder::walk_pair_chain(int pos, int* start) const {
  const int length = block_length_;
  const uint8_t* b = window_;
  uint16_t n = pairs_[b[pos] * 256u + b[pos + 1]].head;
  int best_start = nodes_[n].start;
  int best = 2;
  const int room = length - pos;  // no candidate can be longer than this
  for (; n != 0 && best < room; n = nodes_[n].next) {
    int d = nodes_[n].start;
    int m = pos - d < room ? pos - d : room;
    // Only a strictly longer candidate counts, so it must reach m > best and agree at
    // index best; both checks leave the chosen match unchanged.
    if (m <= best || b[d + best] != b[pos + best]) continue;
    int len = agree_until(b + pos, b + d, 2, m);
    if (len > best) {
      best = len;
      best_start = d;
    }
  }
  *start = best_start;
  return best;
}

// The rest of a level's chain, from node `from` on, oldest first. Every node there is older
// than the match of length level_best found so far, so one of them wins only by being
// longer; among themselves the newer of two equally long ones wins. A candidate d is at
// most pos - d long, so the scan ends at the first true candidate (same first k bytes: the
// candidates of one prefix lie in the chain newest first) too close to pos to reach the
// length it would need. Nodes of other prefixes (hash collisions) are shorter than k and
// never win. Once a candidate reaches `longest`, no one is longer: the answer is then the
// newest candidate of that length, found from the newest end. Returns the winner's length, or
// 0 when none beats level_best.
int Lz77Coder::scan_oldest_first(int pos, int level, uint16_t from, int level_best, int longest,
                                 int* start) {
  const uint16_t* next = level_next_.get() + level * kNodeCount;
  int count = 0;
  for (uint16_t d = from; d != kNoStart; d = next[d]) scratch_[count++] = d;
  const uint8_t* b = window_;
  const int k = kLevelLength[level];
  const int room = block_length_ - pos;
  int best = 0, best_start = 0;
  while (count > 0) {
    int d = scratch_[--count];
    int need = best > level_best ? best : level_best + 1;  // length d must reach
    if (pos - d < need) {
      if (agree_until(b + pos, b + d, 0, k) == k) break;
      continue;
    }
    int m = pos - d < room ? pos - d : room;
    if (m < need || b[d + need - 1] != b[pos + need - 1]) continue;
    int len = agree_until(b + pos, b + d, 0, m);
    if (len < need) continue;
    best = len;
    best_start = d;
    if (best < longest) continue;
    for (int i = 0; i < count; ++i) {  // the nodes newer than d, newest first
      int e = scratch_[i];
      if (pos - e < longest || b[e + longest - 1] != b[pos + longest - 1]) continue;
      if (agree_until(b + pos, b + e, 0, longest) == longest) {
        best_start = e;
        break;
      }
    }
    break;
  }
  *start = best_start;
  return best;
}

// The same match through the search chains. At level k, every node start whose first k bytes
// agree with pos is in the chain (with some others, by hash collision, which the comparison
// drops). If the longest candidate there is k or longer, no candidate outside the chain can
// equal it (they agree in fewer than k bytes), so it is the answer, newest first as in the full
// walk. Otherwise every candidate is shorter than k and the next shorter level decides.
int Lz77Coder::find_match(int pos, int* start) {
  const int length = block_length_;
  if (pos >= length - 1) return 0;
  const uint8_t* b = window_;
  const unsigned pair_index = b[pos] * 256u + b[pos + 1];
  const Pair& pair = pairs_[pair_index];
  const uint16_t head = pair.head;
  if (head == 0) return 0;
  // Short chains are simply walked; so are all chains near the block end, where the levels
  // cannot read their 8 bytes (the few positions left make it short work).
  if (pair.count <= kShortChain || pos + 8 > length) return walk_pair_chain(pos, start);
  const int room = length - pos;
  int longest = room;  // no candidate is longer than this
  if (!pair.filed) {
    pairs_[pair_index].filed = 1;
    filed_pairs_[filed_pair_count_++] = static_cast<uint16_t>(pair_index);
  }
  // A search files the pair's new nodes at each level it reaches, so each level has filed the
  // nodes down to a node no newer than the level before it: the pending nodes of a level are
  // those of the level before and some older ones, collected by one walk down the pair chain.
  uint16_t* filed = &level_filed_[pair_index * kLz77Levels];
  uint16_t collected_to = head;
  int pending = 0;
  for (int level = 0; level < kLz77Levels; ++level) {
    while (collected_to != filed[level]) {
      pending_[pending++] = collected_to;
      collected_to = nodes_[collected_to].next;
    }
    file_pending(pending, level);
    filed[level] = head;
    int k = kLevelLength[level];
    if (room < k) continue;
    const uint16_t* next = level_next_.get() + level * kNodeCount;
    int best = k - 1;
    int best_start = -1;
    int cut_by_distance = 0;
    for (uint16_t d = level_heads_[level * kLevelHeads + prefix_hash(b + pos, k)];
         d != kNoStart && best < longest; d = next[d]) {
      int m = pos - d < room ? pos - d : room;
      if (m <= best || b[d + best] != b[pos + best]) continue;
      int len = agree_until(b + pos, b + d, 0, m);
      if (len <= best) continue;
      best = len;
      best_start = d;
      if (len == pos - d && len < longest && ++cut_by_distance == kCutByDistance) {
        int older_start = 0;
        int older = scan_oldest_first(pos, level, next[d], best, longest, &older_start);
        if (older > best) {
          best = older;
          best_start = older_start;
        }
        break;
      }
    }
    if (best_start >= 0) {
      *start = best_start;
      return best;
    }
    longest = k - 1;  // this level found nothing of length k or more, so nothing exists
  }
  *start = nodes_[head].start;
  return 2;
}

// The tables are allocated (and cleared) on the first compress; afterwards each compress
// clears only the entries its nodes used, so a small block costs no more than its size.
void Lz77Coder::allocate_tables() {
  if (pairs_) return;
  pairs_.reset(new Pair[kPairCount]());
  nodes_.reset(new Node[kNodeCount]);
  scratch_.reset(new uint16_t[kNodeCount]);
  pending_.reset(new uint16_t[kNodeCount]);
  level_filed_.reset(new uint16_t[kPairCount * kLz77Levels]());
  filed_pairs_.reset(new uint16_t[kPairCount]);
  level_heads_.reset(new uint16_t[kLz77Levels * kLevelHeads]);
  std::memset(level_heads_.get(), 0xFF, kLz77Levels * kLevelHeads * sizeof(uint16_t));
  level_next_.reset(new uint16_t[kLz77Levels * kNodeCount]);
}

void Lz77Coder::clear_used_entries() {
  const uint8_t* b = window_;
  // Past a few thousand nodes, clearing the whole tables is the cheaper way.
  const bool all = next_node_ > 4096;
  for (int i = 0; i < filed_pair_count_; ++i) {
    uint16_t* filed = &level_filed_[filed_pairs_[i] * kLz77Levels];
    // Each level holds the pair's nodes from its newest filed node down the chain.
    for (int level = 0; level < kLz77Levels && !all; ++level) {
      int k = kLevelLength[level];
      for (uint16_t n = filed[level]; n != 0; n = nodes_[n].next) {
        int s = nodes_[n].start;
        if (s + (k > 8 ? k : 8) > block_length_) continue;
        level_heads_[level * kLevelHeads + prefix_hash(b + s, k)] = kNoStart;
      }
    }
    std::memset(filed, 0, kLz77Levels * sizeof(uint16_t));
  }
  filed_pair_count_ = 0;
  if (all) {
    std::memset(static_cast<void*>(pairs_.get()), 0, kPairCount * sizeof(Pair));
    std::memset(level_heads_.get(), 0xFF, kLz77Levels * kLevelHeads * sizeof(uint16_t));
  } else {
    for (int n = 1; n < next_node_; ++n) {
      int s = nodes_[n].start;
      pairs_[b[s] * 256u + b[s + 1]] = Pair{};
    }
  }
  next_node_ = 1;
}

int Lz77Coder::compress(const uint8_t* block, int length, uint8_t* out) {
  int size = code_block(block, length, out);
  if (size >= 0) clear_used_entries();
  return size;
}

int Lz77Coder::code_block(const uint8_t* block, int length, uint8_t* out) {
  if (length < 0 || length > kLz77MaxBlock) return -1;
  allocate_tables();
  window_ = block;
  window_length_ = 0;
  block_length_ = length;
  next_node_ = 1;
  BitWriter w{out};
  int pos = 0;
  while (pos < length) {
    if (w.byte_pos >= length) return 0;
    int start = 0;
    int n = find_match(pos, &start);
    if (n >= 2) {
      w.put(1, 1);
      put_length_code(w, n);
      w.put(static_cast<uint32_t>(start), start_width(pos));
      insert(n);
      pos += n;
    } else {
      w.put(block[pos], 9);  // a zero bit, then the byte
      insert(1);
      pos += 1;
    }
  }
  int size = w.finish();
  return size < length ? size : 0;
}

int Lz77Coder::decompress(uint8_t* out, int length, const uint8_t* coded, size_t coded_size) {
  if (length < 0 || length > kLz77MaxBlock) return 0;
  BitReader r{coded, coded_size};
  int pos = 0;
  while (pos < length) {
    if (r.get(1) == 0) {
      uint8_t byte = static_cast<uint8_t>(r.get(8));
      if (r.overrun) return 0;
      out[pos++] = byte;
      continue;
    }
    int q = 0;
    while (r.get(1) == 1) {
      if (++q > 16 || r.overrun) return 0;
    }
    int n = q == 0 ? 2 : static_cast<int>(r.get(q) + (1u << q) + 1);
    int d = static_cast<int>(r.get(start_width(pos)));
    if (r.overrun || d + n > pos || n > length - pos) return 0;
    std::memcpy(out + pos, out + d, static_cast<size_t>(n));
    pos += n;
  }
  return 1;
}

}  // namespace wf::store
