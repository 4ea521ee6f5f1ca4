// Date text, URI escaping, query strings, the IPv4 test, HMAC-SHA1 and the name sort.
#include "oss/blob_util.h"

#include <apr_base64.h>
#include <apr_sha1.h>
#include <apr_strings.h>
#include <apr_time.h>
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "oss/blob_http_io.h"

namespace wf::oss {
namespace {

constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr char kHex[] = "0123456789ABCDEF";
constexpr int kSha1Block = 64;

bool stays_unescaped(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return strchr("!'()*-./_~", c) != nullptr && c != '\0';
}

}  // namespace

// Fills out from APR's broken-down GMT time; the % 7 and % 12 keep the name-table indexes in
// range, and tm_year counts from 1900, so 94 prints as 1994.
int blob_get_gmt_str_time(int64_t apr_time, char out[64]) {
  apr_time_exp_t t{};
  apr_status_t s = apr_time_exp_gmt(&t, apr_time);
  if (s != APR_SUCCESS) {
    char reason[128];
    BLOB_LOG("apr_time_exp_gmt fialure, code:%d %s.", s, apr_strerror(s, reason, sizeof reason));
    return kInternalError;
  }
  snprintf(out, 64, "%s, %.2d %s %.4d %.2d:%.2d:%.2d GMT", kWeekdays[t.tm_wday % 7], t.tm_mday,
           kMonths[t.tm_mon % 12], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
  return 0;
}

// Writes byte by byte and fails before any write that would leave no room for the terminator. For
// example, with room 4 and "a b", 'a' takes n to 1, then the blank needs 3 and 1 + 3 >= 4 returns
// -1. On failure out may hold a partial, unterminated prefix.
int blob_url_encode(char* out, const char* s, int room) {
  int n = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p != 0; ++p) {
    // A kept byte costs one output byte and any other byte costs three ("%XX").
    const int need = stays_unescaped(*p) ? 1 : 3;
    if (n + need >= room) return -1;
    if (need == 1) {
      out[n++] = static_cast<char>(*p);
    } else if (*p == ' ') {
      memcpy(out + n, "%20", 3);
      n += 3;
    } else {
      out[n++] = '%';
      out[n++] = kHex[*p >> 4];
      out[n++] = kHex[*p & 15];
    }
  }
  // Catches a room of 0 or less for an empty s, so the terminator never goes out of range.
  if (n >= room) return -1;
  out[n] = '\0';
  return 0;
}

// Pieces follow the table's own order: the first gets '?' and the rest '&', and a key with a null
// or empty value is written bare. For example, {acl:"", partNumber:"2"} in that order gives
// "?acl&partNumber=2". Each key, value and joined piece must fit in kMaxQueryArgLen, counting the
// terminator.
int blob_query_params_to_string(apr_pool_t* pool, apr_table_t* params, const char** out) {
  *out = "";
  if (params == nullptr || apr_is_empty_table(params)) return 0;
  const apr_array_header_t* arr = apr_table_elts(params);
  const auto* elts = reinterpret_cast<const apr_table_entry_t*>(arr->elts);
  char* result = apr_pstrdup(pool, "");
  for (int i = 0; i < arr->nelts; ++i) {
    char key[kMaxQueryArgLen];
    char value[kMaxQueryArgLen];
    if (blob_url_encode(key, elts[i].key, kMaxQueryArgLen) != 0) {
      BLOB_LOG("query params args too big, key:%s.", elts[i].key);
      return kInvalidArgument;
    }
    const bool has_value = elts[i].val != nullptr && elts[i].val[0] != '\0';
    if (has_value && blob_url_encode(value, elts[i].val, kMaxQueryArgLen) != 0) {
      BLOB_LOG("query params args too big, value:%s.", elts[i].val);
      return kInvalidArgument;
    }
    char piece[kMaxQueryArgLen];
    int n = has_value ? snprintf(piece, sizeof piece, "%c%s=%s", i == 0 ? '?' : '&', key, value)
                      : snprintf(piece, sizeof piece, "%c%s", i == 0 ? '?' : '&', key);
    if (n < 0 || n >= kMaxQueryArgLen) {
      BLOB_LOG("query params args too big, %s.", piece);
      return kInvalidArgument;
    }
    result = apr_pstrcat(pool, result, piece, nullptr);
  }
  *out = result;
  return 0;
}

bool blob_is_valid_ip(const char* host) {
  // An address with a port ("10.0.0.1:8080") counts by its address part.
  char address[16];
  const char* colon = strchr(host, ':');
  const size_t len = colon != nullptr ? static_cast<size_t>(colon - host) : strlen(host);
  if (len >= sizeof address) return false;
  memcpy(address, host, len);
  address[len] = '\0';
  in_addr addr{};
  // inet_pton returns 1 only for a complete dotted-quad IPv4 string. The result is then tested for
  // all-zero and all-ones, which read the same in any byte order.
  if (inet_pton(AF_INET, address, &addr) != 1) return false;
  return addr.s_addr != 0 && addr.s_addr != 0xFFFFFFFFu;
}

void blob_hmac_sha1(const unsigned char* key, size_t key_len, const unsigned char* data,
                    size_t data_len, unsigned char digest[kHmacSha1Len]) {
  // HMAC key block: a key longer than 64 bytes is replaced by its 20-byte SHA-1. A shorter key is
  // copied in, and the zero initializer pads the rest of the block.
  unsigned char block[kSha1Block] = {};
  if (key_len > kSha1Block) {
    apr_sha1_ctx_t ctx;
    apr_sha1_init(&ctx);
    apr_sha1_update_binary(&ctx, key, static_cast<unsigned>(key_len));
    apr_sha1_final(block, &ctx);
  } else {
    memcpy(block, key, key_len);
  }
  unsigned char pad[kSha1Block];
  // HMAC inner pass: SHA-1 of the key block XORed with the inner pad, followed by the data. The
  // outer pass below hashes the key block XORed with the outer pad, followed by this inner digest.
  for (int i = 0; i < kSha1Block; ++i) pad[i] = block[i] ^ 0x36;
  unsigned char inner[APR_SHA1_DIGESTSIZE];
  apr_sha1_ctx_t ctx;
  apr_sha1_init(&ctx);
  apr_sha1_update_binary(&ctx, pad, kSha1Block);
  apr_sha1_update_binary(&ctx, data, static_cast<unsigned>(data_len));
  apr_sha1_final(inner, &ctx);
  for (int i = 0; i < kSha1Block; ++i) pad[i] = block[i] ^ 0x5c;
  apr_sha1_init(&ctx);
  apr_sha1_update_binary(&ctx, pad, kSha1Block);
  apr_sha1_update_binary(&ctx, inner, APR_SHA1_DIGESTSIZE);
  apr_sha1_final(digest, &ctx);
}

int blob_base64_encode(const unsigned char* in, int n, char* out) {
  // The 20-byte HMAC digest encodes to 28 characters, which matches kSignatureLen.
  return apr_base64_encode_binary(out, in, n) - 1;  // APR counts the terminator
}

// Insertion sort: the strict "> 0" stops at an equal name, so equal names keep their input order.
// Natural comparison puts "a2" before "a10".
void blob_natural_sort(const char** names, int n) {
  for (int i = 1; i < n; ++i) {
    const char* item = names[i];
    int j = i - 1;
    while (j >= 0 && apr_strnatcasecmp(names[j], item) > 0) {
      names[j + 1] = names[j];
      --j;
    }
    names[j + 1] = item;
  }
}

}  // namespace wf::oss
