// Status records: the client-error form and the error fields read from a service's error
// document (an XML "Error" element with "Code" and "Message", parsed with Mini-XML).
#pragma once
#include "oss/blob_types.h"

namespace wf::oss {

BlobStatus* blob_status_create(apr_pool_t* pool);
// Fills code, error code and message.
void blob_status_set(BlobStatus* s, int code, const char* error_code, const char* error_msg);
// Error fields from an error body (a list of buffers). 0, or -1 when it is not a
// well-formed Error document (the status then says "UnknownError").
int blob_status_parse_from_body(apr_pool_t* pool, apr_array_header_t* body, int code,
                                BlobStatus* s);
// Joins a list of buffers into one terminated buffer in the pool; *len gets its length.
char* blob_buffers_join(apr_pool_t* pool, apr_array_header_t* body, int64_t* len);

}  // namespace wf::oss
