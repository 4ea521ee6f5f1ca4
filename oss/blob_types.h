// The plain structures every object-storage module shares: configuration, request options,
// the controller with its memory pool, requests, responses and the status record.
//
// Everything a request allocates lives in its controller's APR pool and goes with it.
// The body of a response is an ordered list of buffers (an APR array of BlobBuffer) that the
// caller joins once.
#pragma once
#include <cstddef>
#include <cstdint>

#include <apr_pools.h>
#include <apr_tables.h>

namespace wf::oss {

// HTTP methods, in the order the request record numbers them.
enum BlobHttpMethod { HTTP_GET = 0, HTTP_HEAD = 1, HTTP_PUT = 2, HTTP_POST = 3, HTTP_DELETE = 4 };

// Client error codes (negative), distinct from HTTP statuses.
inline constexpr int kOutOfMemory = -1000;
inline constexpr int kOverMemory = -999;
inline constexpr int kConnectionFailed = -998;
inline constexpr int kInternalError = -996;
inline constexpr int kInvalidArgument = -994;
inline constexpr int kWriteOrTimeout = -992;
inline constexpr int kSetOptionFailed = -991;
inline constexpr int kNameLookupFailed = -990;
inline constexpr int kCertificateFailed = -989;
inline constexpr int kWriteBodyFailed = -988;
inline constexpr int kReadBodyFailed = -987;

inline constexpr char kClientError[] = "ClientError";
inline constexpr char kHttpIoError[] = "HttpIoError";
inline constexpr char kUnknownError[] = "UnknownError";

// The configuration a caller gives: endpoint (host, optionally with "http://" or
// "https://"), access key id and secret, an optional security token, the custom-domain flag.
struct BlobConfig {
  const char* endpoint = "";
  const char* access_key_id = "";
  const char* access_key_secret = "";
  const char* sts_token = nullptr;  // sent as "x-oss-security-token" when set
  int is_cname = 0;
};

// Transfer limits of a request.
struct BlobHttpRequestOptions {
  long speed_limit;         // lowest speed, bytes per second
  long speed_time;          // seconds below the lowest speed before the transfer fails
  long dns_cache_timeout;   // seconds
  long connect_timeout;     // seconds
  int64_t max_memory_size;  // largest body kept in memory
};
inline constexpr BlobHttpRequestOptions kDefaultRequestOptions{1024, 15, 60, 10, 1073741824LL};

// One request's controller: its pool, its options and the times the transport notes.
struct BlobHttpController {
  apr_pool_t* pool = nullptr;
  const BlobHttpRequestOptions* options = nullptr;
  int64_t start_time = 0;  // microseconds (APR time)
  int64_t first_byte_time = 0;
  int64_t finish_time = 0;
  // Called after each stored piece of a 2xx body with the bytes so far and the announced
  // Content-Length (-1 when absent); null for none.
  void (*on_progress)(void* user, int64_t received, int64_t expected) = nullptr;
  void* progress_user = nullptr;
};

// What a bucket request needs: the configuration and a controller (both in ctl->pool).
struct BucketRequestOptions {
  BlobConfig* config = nullptr;
  BlobHttpController* ctl = nullptr;
};

// One buffer of a body.
struct BlobBuffer {
  char* data;
  size_t len;
};

// A request body source for PUT and POST: returns bytes read (0 at the end) or -1.
using BlobReadFn = long (*)(void* user, char* buffer, size_t room);

struct BlobHttpRequest {
  int method = HTTP_GET;
  const char* proto = "";  // "http://", "https://" or ""
  const char* host = "";
  const char* uri = "";       // unescaped; escaped when the URL is built
  const char* resource = "";  // the signing resource "bucket/key"
  apr_table_t* headers = nullptr;
  apr_table_t* query_params = nullptr;
  int64_t body_len = -1;  // -1: no body
  BlobReadFn read_body = nullptr;
  void* read_user = nullptr;
  apr_pool_t* pool = nullptr;
};

struct BlobHttpResponse {
  int status = 0;
  apr_table_t* headers = nullptr;
  apr_array_header_t* body = nullptr;  // of BlobBuffer, in arrival order
  int64_t body_size = 0;
  int64_t content_length = -1;  // from the response header, -1 when absent
  apr_pool_t* pool = nullptr;
};

// The result of every request.
struct BlobStatus {
  int code = 0;  // HTTP status, or a client error code
  const char* error_code = nullptr;
  const char* error_msg = nullptr;
  const char* req_id = "";
};

inline bool blob_status_is_ok(const BlobStatus* s) { return s->code >= 200 && s->code < 300; }

}  // namespace wf::oss
