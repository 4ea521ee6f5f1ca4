// Bucket requests: making the request options (configuration + controller in a fresh pool),
// host and URI from endpoint, bucket and key, the signed request, and get object.
#pragma once
#include "oss/blob_types.h"

namespace wf::oss {

// A request-options record in its own new pool (child of the process pool); free it with
// bucket_request_options_destroy. The strings are copied into the pool.
BucketRequestOptions* bucket_request_options_create(const char* endpoint, const char* key_id,
                                                    const char* key_secret);
void bucket_request_options_destroy(BucketRequestOptions* options);

// Protocol, host, URI and signing resource of an object request.
void bucket_init_object_request(const BucketRequestOptions* options, const char* bucket,
                                const char* key, int method, BlobHttpRequest* req);

// GET of one object. The status lives in the options' pool; *body gets the buffers (empty
// unless 2xx) and *resp_headers the response headers (either may be null).
BlobStatus* bucket_get_object_to_buffer(const BucketRequestOptions* options, const char* bucket,
                                        const char* key, apr_table_t* headers, apr_table_t* params,
                                        apr_array_header_t** body, apr_table_t** resp_headers);

}  // namespace wf::oss
