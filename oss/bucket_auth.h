// The request signature: the string to sign (method, Content-MD5, Content-Type, date,
// canonical "x-oss-" headers, canonical resource with its sub-resources), HMAC-SHA1 keyed
// with the access key secret, Base64, and the "Authorization: OSS id:signature" header.
#pragma once
#include "oss/blob_types.h"

namespace wf::oss {

inline constexpr int kMaxResourceLen = 2046;
inline constexpr int kMaxHeaderLine = 8192;
inline constexpr int kMaxSubResourcePiece = 1023;

// The canonical "x-oss-" header lines (each ending in a line feed) into *out. 0 or -994.
int bucket_get_canonicalized_headers(apr_pool_t* pool, apr_table_t* headers, const char** out);
// The canonical sub-resources ("?acl&partNumber=2") of the query table into *out. 0 or -994.
int bucket_get_canonicalized_resource(apr_pool_t* pool, apr_table_t* params, const char** out);
// The string to sign for a request whose date header is already set. 0 or -994.
int bucket_get_string_to_sign(apr_pool_t* pool, int method, const char* canon_resource,
                              apr_table_t* headers, apr_table_t* params, const char** out);
// Base64 HMAC-SHA1 of the string to sign keyed with the secret (28 characters + terminator).
void bucket_get_signature(const char* secret, const char* string_to_sign, char out[29]);
// Sets "Date" when no "x-oss-date" is present, then "Authorization". 0, -994 or -996.
int bucket_sign_request(BlobHttpRequest* req, const BlobConfig* config);

}  // namespace wf::oss
