// AES-128: S-boxes built from GF(2^8) inverses on first use, key expansion, and the round
// functions for single blocks.
#include "store/aes.h"

#include <cstring>
#include <mutex>

namespace wf::store {
namespace {

// Both tables are filled once by build_tables through ensure_tables. Only aes_expand_key calls
// ensure_tables, so the block functions rely on a key having been expanded first.
uint8_t g_sbox[256];
uint8_t g_inv_sbox[256];
std::once_flag g_tables_once;

// Multiplies by x in GF(2^8): shift left, and fold the carried-out bit back with 0x1B. For
// example, xtime(0x80) is 0x1B and xtime(0x57) is 0xAE.
uint8_t xtime(uint8_t a) { return static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0)); }

// Shift-and-add: for each set bit of b, the current a is added, and a is doubled at each step. For
// example, gmul(0x57, 0x13) gives 0xFE.
uint8_t gmul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  while (b) {
    if (b & 1) r ^= a;
    a = xtime(a);
    b >>= 1;
  }
  return r;
}

uint8_t rotl8(uint8_t v, int s) { return static_cast<uint8_t>((v << s) | (v >> (8 - s))); }

void build_tables() {
  // Walk the multiplicative group with generator 3 to get each element's inverse.
  uint8_t inverse[256] = {0};
  uint8_t exp_table[255];
  uint8_t x = 1;
  // exp_table[i] is 3^i. Since 3 generates the group, the 255 entries hold each nonzero byte once.
  for (int i = 0; i < 255; ++i) {
    exp_table[i] = x;
    x = static_cast<uint8_t>(x ^ xtime(x));  // x * 3
  }
  // The inverse of 3^i is 3^(255-i); the modulo maps i = 0 back to 1. inverse[0] stays 0, so 0 has
  // no inverse and g_sbox[0] comes out as 0x63.
  for (int i = 0; i < 255; ++i) inverse[exp_table[i]] = exp_table[(255 - i) % 255];
  for (int v = 0; v < 256; ++v) {
    uint8_t b = inverse[v];
    // Affine step: b XOR its rotations by 1 to 4, then XOR 0x63.
    uint8_t s =
        static_cast<uint8_t>(b ^ rotl8(b, 1) ^ rotl8(b, 2) ^ rotl8(b, 3) ^ rotl8(b, 4) ^ 0x63);
    g_sbox[v] = s;
    // The S-box is a permutation, so swapping index and value fills the inverse box.
    g_inv_sbox[s] = static_cast<uint8_t>(v);
  }
}

void ensure_tables() { std::call_once(g_tables_once, build_tables); }

void add_round_key(uint8_t s[16], const uint8_t* rk) {
  for (int i = 0; i < 16; ++i) s[i] ^= rk[i];
}

void sub_shift(uint8_t s[16]) {
  // SubBytes and ShiftRows together; the state is column-major (s[row + 4 * col]).
  uint8_t t[16];
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) t[r + 4 * c] = g_sbox[s[r + 4 * ((c + r) & 3)]];
  std::memcpy(s, t, 16);
}

void inv_sub_shift(uint8_t s[16]) {
  uint8_t t[16];
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) t[r + 4 * ((c + r) & 3)] = g_inv_sbox[s[r + 4 * c]];
  std::memcpy(s, t, 16);
}

void mix_columns(uint8_t s[16]) {
  for (int c = 0; c < 4; ++c) {
    uint8_t* col = s + 4 * c;
    uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
    // all ^ xtime(a0 ^ a1) folds the matrix row {2,3,1,1} into one doubling. For col[0] this gives
    // 2a0 ^ 3a1 ^ a2 ^ a3.
    uint8_t all = static_cast<uint8_t>(a0 ^ a1 ^ a2 ^ a3);
    col[0] = static_cast<uint8_t>(a0 ^ all ^ xtime(static_cast<uint8_t>(a0 ^ a1)));
    col[1] = static_cast<uint8_t>(a1 ^ all ^ xtime(static_cast<uint8_t>(a1 ^ a2)));
    col[2] = static_cast<uint8_t>(a2 ^ all ^ xtime(static_cast<uint8_t>(a2 ^ a3)));
    col[3] = static_cast<uint8_t>(a3 ^ all ^ xtime(static_cast<uint8_t>(a3 ^ a0)));
  }
}

void inv_mix_columns(uint8_t s[16]) {
  for (int c = 0; c < 4; ++c) {
    uint8_t* col = s + 4 * c;
    uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
    // The inverse matrix rows are {14,11,13,9}, each rotated one place per output row.
    col[0] = static_cast<uint8_t>(gmul(a0, 14) ^ gmul(a1, 11) ^ gmul(a2, 13) ^ gmul(a3, 9));
    col[1] = static_cast<uint8_t>(gmul(a0, 9) ^ gmul(a1, 14) ^ gmul(a2, 11) ^ gmul(a3, 13));
    col[2] = static_cast<uint8_t>(gmul(a0, 13) ^ gmul(a1, 9) ^ gmul(a2, 14) ^ gmul(a3, 11));
    col[3] = static_cast<uint8_t>(gmul(a0, 11) ^ gmul(a1, 13) ^ gmul(a2, 9) ^ gmul(a3, 14));
  }
}

}  // namespace

void aes_expand_key(const uint8_t key[kAesKeySize], AesKey* out) {
  ensure_tables();
  uint8_t* w = out->round_keys;
  std::memcpy(w, key, kAesKeySize);
  uint8_t rcon = 1;
  // On every fourth word, the previous word is rotated by one byte (read from t[1], t[2], t[3],
  // first), passed through the S-box, and XORed with rcon on its first byte. rcon doubles through
  // xtime after each use: 1, 2, 4, and so on.
  for (int i = 4; i < 4 * (kAesRounds + 1); ++i) {
    uint8_t t[4];
    std::memcpy(t, w + 4 * (i - 1), 4);
    if (i % 4 == 0) {
      uint8_t first = t[0];
      t[0] = static_cast<uint8_t>(g_sbox[t[1]] ^ rcon);
      t[1] = g_sbox[t[2]];
      t[2] = g_sbox[t[3]];
      t[3] = g_sbox[first];
      rcon = xtime(rcon);
    }
    for (int j = 0; j < 4; ++j) w[4 * i + j] = static_cast<uint8_t>(w[4 * (i - 4) + j] ^ t[j]);
  }
}

void aes_encrypt_block(const AesKey& key, const uint8_t in[kAesBlock], uint8_t out[kAesBlock]) {
  uint8_t s[16];
  std::memcpy(s, in, 16);
  add_round_key(s, key.round_keys);
  // The last round, after the loop, leaves out MixColumns.
  for (int round = 1; round < kAesRounds; ++round) {
    sub_shift(s);
    mix_columns(s);
    add_round_key(s, key.round_keys + 16 * round);
  }
  sub_shift(s);
  add_round_key(s, key.round_keys + 16 * kAesRounds);
  std::memcpy(out, s, 16);
}

void aes_decrypt_block(const AesKey& key, const uint8_t in[kAesBlock], uint8_t out[kAesBlock]) {
  uint8_t s[16];
  std::memcpy(s, in, 16);
  add_round_key(s, key.round_keys + 16 * kAesRounds);
  // Steps run in the exact reverse order of encryption, so the same round keys serve both
  // directions.
  for (int round = kAesRounds - 1; round >= 1; --round) {
    inv_sub_shift(s);
    add_round_key(s, key.round_keys + 16 * round);
    inv_mix_columns(s);
  }
  inv_sub_shift(s);
  add_round_key(s, key.round_keys);
  std::memcpy(out, s, 16);
}

void aes_ecb_encrypt(const AesKey& key, const uint8_t* in, uint8_t* out, size_t n) {
  // Only whole 16-byte blocks are processed; a trailing n % 16 bytes of out is not written. Each
  // block is copied in before out is written, so in and out may be the same buffer.
  for (size_t i = 0; i + kAesBlock <= n; i += kAesBlock) aes_encrypt_block(key, in + i, out + i);
}

void aes_ecb_decrypt(const AesKey& key, const uint8_t* in, uint8_t* out, size_t n) {
  for (size_t i = 0; i + kAesBlock <= n; i += kAesBlock) aes_decrypt_block(key, in + i, out + i);
}

}  // namespace wf::store
