// Start-up and shut-down of the object-storage client, the controller of a request, and the
// client's log lines ("[date time.ms] thread file:line text" on the standard error stream).
#pragma once
#include "oss/blob_types.h"

namespace wf::oss {

// Once per process before any request: libcurl, APR, the process pool, the handle pool and
// its mutex, the user agent, the log stream, the default request options. 0 or kInternalError.
int blob_http_io_initialize();
// Once at the end: frees the handle pool, lets go of the log stream (standard error stays
// open), frees the process pool. The client may be started again afterwards.
void blob_http_io_deinitialize();

// The process-wide values made at start-up.
const BlobHttpRequestOptions* blob_default_request_options();
// Replaces the default transfer limits of later requests (tests use a short stall limit).
void blob_set_default_request_options(const BlobHttpRequestOptions& options);
const char* blob_user_agent();
apr_pool_t* blob_process_pool();

// A controller in the given pool, bound to the default request options.
BlobHttpController* blob_http_controller_create(apr_pool_t* pool);

// A log line with the prefix; the text is cut to 4090 bytes and ends in one line feed.
void blob_log(const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
#define BLOB_LOG(...) ::wf::oss::blob_log(__FILE__, __LINE__, __VA_ARGS__)

// The text of a log line as blob_log writes it (tests): prefix + body, cut and ended.
int blob_format_log_line(char* out, size_t room, const char* file, int line, const char* text);

}  // namespace wf::oss
