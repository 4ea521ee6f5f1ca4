// The libcurl transport: a pool of reusable easy handles, the request's options and header
// list, the URL, the header / write / read callbacks, and the mapping of libcurl's codes to
// the client error codes.
#pragma once
#include "oss/blob_types.h"

namespace wf::oss {

inline constexpr int kMaxKeptHandles = 32;

// The full URL of a request into *out: protocol (default "http://"), host, "/", the escaped
// URI, the query string. 0 or kInvalidArgument.
int blob_build_url(apr_pool_t* pool, const BlobHttpRequest* req, const char** out);

// Sends the request and fills the response. Returns 0, or a client error code with its
// reason in *reason (pool text).
int blob_http_transport_perform(BlobHttpController* ctl, BlobHttpRequest* req,
                                BlobHttpResponse* resp, const char** reason);

// Handle pool (start-up / shut-down of the client).
int blob_transport_pool_init(apr_pool_t* process_pool);
void blob_transport_pool_free();

}  // namespace wf::oss
