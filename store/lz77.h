// The LZ77 block coder: a bit-packed token stream (literals and non-overlapping matches with
// absolute start positions) for blocks of at most 65536 bytes. The match finder keeps one
// chain per ordered byte pair; a run of one repeated byte occupies a single node.
//
// Token stream, most significant bit first:
//   literal: 0, then the byte's 8 bits
//   match:   1, the length code of n (v = n - 1, q = floor(log2 v): q one bits, a zero bit,
//            v - 2^q in q bits), then the start in w bits, w the smallest with 2^w >= pos.
// The matcher takes the longest match among the pair's chain (newest first, only a strictly
// longer candidate replaces the best), cut so that start + n <= pos and pos + n <= L.
//
// Finding that match by walking the whole pair chain costs time quadratic in the block on
// some inputs, so the coder also files the node starts of long pair chains in chains keyed by
// their first k bytes (a few k from 3 to 32) and asks the longest k first: when a candidate of
// length k or more exists, every candidate that could win is in that chain. A pair's nodes are
// filed only when a search first needs them. Periodic data, where each older candidate is a
// little longer than the newer one (the length cut by the distance), is finished by scanning
// the rest of the chain oldest first, which stops as soon as the distance rules out a longer
// or equal candidate. All this picks exactly the match the full pair-chain walk picks (tests
// compare the two); only the time differs.
//
// This file holds the plain coder, free of any class hierarchy; compress.h wraps it in the
// classes the programs use.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

namespace wf::store {

constexpr int kLz77MaxBlock = 65536;
constexpr int kLz77OutputSlack = 16;  // Compress output room: length + 16

class Lz77Coder {
 public:
  Lz77Coder();
  ~Lz77Coder();
  Lz77Coder(const Lz77Coder&) = delete;
  Lz77Coder& operator=(const Lz77Coder&) = delete;

  // Codes a block of length bytes into out (room for length + 16 bytes). Returns the coded
  // size when it is smaller than length, 0 when the block does not get smaller, -1 when
  // length is above 65536 (or negative).
  int compress(const uint8_t* block, int length, uint8_t* out);

  // Produces exactly length bytes into out from coded_size coded bytes. Returns 1, or 0 when
  // length is above 65536 or the coded bytes are malformed (a start at or beyond pos, a copy
  // past the block or into the bytes it produces, the coded bytes running out). Nothing is
  // read or written outside the two buffers.
  int decompress(uint8_t* out, int length, const uint8_t* coded, size_t coded_size);

 private:
  struct Node {
    uint16_t start;
    uint16_t run_end;
    uint16_t next;
  };
  struct Pair {     // one per ordered byte pair, kept together: an insert touches all three
    uint16_t head;  // newest node of the chain, 0 = empty
    uint16_t count;  // nodes in the chain (saturating)
    uint16_t filed;  // 1 when listed in filed_pairs_
  };

  void allocate_tables();
  void clear_used_entries();
  int code_block(const uint8_t* block, int length, uint8_t* out);
  void insert(int count);
  void file_pending(int count, int level);
  int find_match(int pos, int* start);
  int walk_pair_chain(int pos, int* start) const;
  int scan_oldest_first(int pos, int level, uint16_t from, int level_best, int longest,
                        int* start);

  const uint8_t* window_ = nullptr;  // the block being coded
  int32_t window_length_ = 0;        // bytes of the block already entered into the chains
  int32_t block_length_ = 0;
  std::unique_ptr<Pair[]> pairs_;      // 65536 pair chains
  std::unique_ptr<Node[]> nodes_;      // 65536 nodes; node 0 means "none"
  int32_t next_node_ = 1;
  // Search chains, per level: heads by prefix hash, and the next start after each start.
  std::unique_ptr<uint16_t[]> scratch_;      // 65536 entries: a chain in reverse
  std::unique_ptr<uint16_t[]> pending_;      // 65536 nodes waiting to be filed, newest first
  std::unique_ptr<uint16_t[]> level_filed_;  // per pair and level: newest node filed, 0 = none
  std::unique_ptr<uint16_t[]> filed_pairs_;  // the pairs with nodes filed at some level
  int32_t filed_pair_count_ = 0;
  std::unique_ptr<uint16_t[]> level_heads_;  // per level (see lz77.cpp): heads by hash
  std::unique_ptr<uint16_t[]> level_next_;   // per level: 65536 next starts
};

}  // namespace wf::store
