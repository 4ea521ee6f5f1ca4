// Helpers of the request builder: the GMT date text, URI escaping, the query string, the
// dotted-IPv4 test, the natural-order sort of names, HMAC-SHA1 and Base64.
#pragma once
#include <cstddef>
#include <cstdint>

#include "oss/blob_types.h"

namespace wf::oss {

inline constexpr int kMaxUriLen = 2048;
inline constexpr int kMaxQueryArgLen = 1024;
inline constexpr int kHmacSha1Len = 20;
inline constexpr int kSignatureLen = 28;  // Base64 of 20 bytes

// "Sun, 06 Nov 1994 08:49:37 GMT" for an APR time. 0 or kInternalError.
int blob_get_gmt_str_time(int64_t apr_time, char out[64]);

// Escapes s into out (room bytes, terminated): letters, digits and ! ' ( ) * - . / _ ~ stay,
// a blank becomes %20, every other byte %XX (upper case). 0, or -1 when it does not fit.
int blob_url_encode(char* out, const char* s, int room);

// "?a=b&c" from the query table into *out (pool); "" for an empty table. 0 or kInvalidArgument.
int blob_query_params_to_string(apr_pool_t* pool, apr_table_t* params, const char** out);

// True when host is a dotted IPv4 address (optionally with ":port") that is neither
// 0.0.0.0 nor 255.255.255.255.
bool blob_is_valid_ip(const char* host);

// HMAC-SHA1 of data keyed with key (APR-util's SHA-1).
void blob_hmac_sha1(const unsigned char* key, size_t key_len, const unsigned char* data,
                    size_t data_len, unsigned char digest[kHmacSha1Len]);
// Standard Base64 of n bytes into out (terminated); returns the text length.
int blob_base64_encode(const unsigned char* in, int n, char* out);

// Stable insertion sort of names with the natural-order, case-insensitive comparison.
void blob_natural_sort(const char** names, int n);

}  // namespace wf::oss
