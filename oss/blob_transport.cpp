// The libcurl transport of a request: handle pool, options, callbacks, error mapping.
#include "oss/blob_transport.h"

#include <apr_strings.h>
#include <apr_thread_mutex.h>
#include <apr_time.h>
#include <curl/curl.h>

#include <cctype>
#include <cstring>

#include "oss/blob_http_io.h"
#include "oss/blob_util.h"

namespace wf::oss {
namespace {

// Guards g_handles and g_handle_count; made by blob_transport_pool_init in the process pool.
apr_thread_mutex_t* g_handles_lock = nullptr;
// Idle handles kept for reuse, taken and returned last-in first-out.
CURL* g_handles[kMaxKeptHandles];
int g_handle_count = 0;

// The state of one transfer, shared by the callbacks.
struct Transfer {
  BlobHttpController* ctl;
  BlobHttpRequest* req;
  BlobHttpResponse* resp;
  CURL* curl;
  // Once a callback records an error here, write_callback refuses further data and
  // blob_http_transport_perform keeps this code over libcurl's own.
  int code = 0;  // a recorded client error, 0 = none
  const char* reason = nullptr;
  // Lets read_status ask libcurl for the response code only once per transfer.
  bool status_read = false;
};

CURL* take_handle() {
  CURL* h = nullptr;
  apr_thread_mutex_lock(g_handles_lock);
  if (g_handle_count > 0) h = g_handles[--g_handle_count];
  apr_thread_mutex_unlock(g_handles_lock);
  if (h != nullptr) {
    // curl_easy_reset clears the previous transfer's options but keeps the handle's open
    // connections and caches.
    curl_easy_reset(h);
    return h;
  }
  // An empty pool gives a new handle, which may be null; the caller checks.
  return curl_easy_init();
}

void give_back_handle(CURL* h) {
  apr_thread_mutex_lock(g_handles_lock);
  // With the pool full the handle is cleaned up after the lock is released.
  if (g_handle_count < kMaxKeptHandles) {
    g_handles[g_handle_count++] = h;
    h = nullptr;
  }
  apr_thread_mutex_unlock(g_handles_lock);
  if (h != nullptr) curl_easy_cleanup(h);
}

void note_first_byte(Transfer* t) {
  // Only the first header or body callback sets the time.
  if (t->ctl->first_byte_time == 0) t->ctl->first_byte_time = apr_time_now();
}

void read_status(Transfer* t) {
  if (t->status_read) return;
  long status = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
  t->resp->status = static_cast<int>(status);
  t->status_read = true;
}

size_t header_callback(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  note_first_byte(t);
  const char* b = data;
  const char* e = data + len;
  while (b < e && (iscntrl(static_cast<unsigned char>(*b)) || *b == ' ')) ++b;
  while (e > b && (iscntrl(static_cast<unsigned char>(e[-1])) || e[-1] == ' ')) --e;
  // Lines are trimmed first; those without a colon, such as the status line and the blank end of
  // headers, are skipped. "Content-Length:  42\r\n" gives key "Content-Length" and value "42".
  const char* colon = static_cast<const char*>(memchr(b, ':', static_cast<size_t>(e - b)));
  if (colon == nullptr) return len;
  const char* v = colon + 1;
  while (v < e && (*v == ' ' || *v == '\t')) ++v;
  const char* ve = e;
  while (ve > v && (ve[-1] == ' ' || ve[-1] == '\t')) --ve;
  apr_pool_t* pool = t->resp->pool;
  // apr_table_addn keeps pointers without copying, so key and value are duplicated into the
  // response pool first; repeated headers stay separate entries.
  apr_table_addn(t->resp->headers, apr_pstrndup(pool, b, static_cast<apr_size_t>(colon - b)),
                 apr_pstrndup(pool, v, static_cast<apr_size_t>(ve - v)));
  return len;
}

size_t write_callback(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  note_first_byte(t);
  // By the first body chunk the headers are complete, so the response code is known.
  read_status(t);
  // Returning less than len makes libcurl stop the transfer with a write error.
  if (t->code != 0) return 0;
  // Only 2xx bodies are held to max_memory_size and reported as progress; other bodies are kept
  // whole for the error document.
  const bool ok = t->resp->status >= 200 && t->resp->status < 300;
  if (ok && t->resp->body_size + static_cast<int64_t>(len) > t->ctl->options->max_memory_size) {
    t->code = kOverMemory;
    t->reason = apr_psprintf(t->resp->pool,
                             "receive body too big, current body size: %" APR_INT64_T_FMT
                             ", max memory size: %" APR_INT64_T_FMT,
                             static_cast<apr_int64_t>(t->resp->body_size),
                             static_cast<apr_int64_t>(t->ctl->options->max_memory_size));
    BLOB_LOG("error reason:%s, ", t->reason);
    return 0;
  }
  // libcurl reuses its buffer after the callback returns, so each chunk is copied into the pool.
  char* copy = static_cast<char*>(apr_palloc(t->resp->pool, len));
  if (copy == nullptr) {
    t->code = kWriteBodyFailed;
    t->reason = "write body failure.";
    return 0;
  }
  memcpy(copy, data, len);
  APR_ARRAY_PUSH(t->resp->body, BlobBuffer) = BlobBuffer{copy, len};
  t->resp->body_size += static_cast<int64_t>(len);
  // Progress gets the bytes so far and the Content-Length value, or -1 when the header is absent.
  if (ok && t->ctl->on_progress != nullptr) {
    const char* length = apr_table_get(t->resp->headers, "Content-Length");
    t->ctl->on_progress(t->ctl->progress_user, t->resp->body_size,
                        length != nullptr ? apr_atoi64(length) : -1);
  }
  return len;
}

size_t read_callback(char* buffer, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // Without a reader, 0 tells libcurl the body has ended, so an empty body is sent.
  if (t->req->read_body == nullptr) return 0;
  long got = t->req->read_body(t->req->read_user, buffer, size * n);
  if (got < 0) {
    t->code = kReadBodyFailed;
    t->reason = "read body failure.";
    // The abort makes curl_easy_perform fail; the recorded kReadBodyFailed is kept over libcurl's
    // code.
    return CURL_READFUNC_ABORT;
  }
  return static_cast<size_t>(got);
}

int curl_code_to_error(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST: return kNameLookupFailed;
    case CURLE_COULDNT_CONNECT: return kConnectionFailed;
    // A short body is not treated as an error; the caller then reads the status as usual.
    case CURLE_PARTIAL_FILE: return 0;
    case CURLE_WRITE_ERROR:
    case CURLE_OPERATION_TIMEDOUT: return kWriteOrTimeout;
    case CURLE_OUT_OF_MEMORY: return kOutOfMemory;
    case CURLE_PEER_FAILED_VERIFICATION: return kCertificateFailed;
    default: return kInternalError;
  }
}

// Sets every option in order; the first failure gives kSetOptionFailed.
int setup(Transfer* t, const char* url, curl_slist* headers) {
  CURL* c = t->curl;
  const BlobHttpRequestOptions* o = t->ctl->options;
  CURLcode code = CURLE_OK;
// Each use returns from setup at the first failure, with its reason in the response pool.
#define WF_SETOPT(option, value)                                                          \
  if ((code = curl_easy_setopt(c, option, value)) != CURLE_OK) {                          \
    BLOB_LOG("curl_easy_setopt failed, code:%d %s.", code, curl_easy_strerror(code));     \
    t->reason = apr_psprintf(t->resp->pool, "curl_easy_setopt failed, code:%d %s.", code, \
                             curl_easy_strerror(code));                                   \
    return kSetOptionFailed;                                                              \
  }
  // Every callback gets the Transfer, which lives on blob_http_transport_perform's stack, as its
  // user pointer.
  WF_SETOPT(CURLOPT_PRIVATE, t);
  WF_SETOPT(CURLOPT_HEADERDATA, t);
  WF_SETOPT(CURLOPT_HEADERFUNCTION, header_callback);
  WF_SETOPT(CURLOPT_READDATA, t);
  WF_SETOPT(CURLOPT_READFUNCTION, read_callback);
  WF_SETOPT(CURLOPT_WRITEDATA, t);
  WF_SETOPT(CURLOPT_WRITEFUNCTION, write_callback);
  WF_SETOPT(CURLOPT_FILETIME, 1L);
  // Timeouts without signals, which lets several threads run transfers.
  WF_SETOPT(CURLOPT_NOSIGNAL, 1L);
  WF_SETOPT(CURLOPT_NOPROGRESS, 1L);
  WF_SETOPT(CURLOPT_TCP_NODELAY, 1L);
  WF_SETOPT(CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  WF_SETOPT(CURLOPT_SSL_VERIFYPEER, 0L);
  WF_SETOPT(CURLOPT_SSL_VERIFYHOST, 0L);
  WF_SETOPT(CURLOPT_USERAGENT, blob_user_agent());
  WF_SETOPT(CURLOPT_DNS_CACHE_TIMEOUT, o->dns_cache_timeout);
  WF_SETOPT(CURLOPT_CONNECTTIMEOUT, o->connect_timeout);
  // A transfer under speed_limit bytes per second for speed_time seconds is stopped as timed out,
  // which maps to kWriteOrTimeout.
  WF_SETOPT(CURLOPT_LOW_SPEED_LIMIT, o->speed_limit);
  WF_SETOPT(CURLOPT_LOW_SPEED_TIME, o->speed_time);
  WF_SETOPT(CURLOPT_HTTPHEADER, headers);
  WF_SETOPT(CURLOPT_URL, url);
  // GET needs no option because the reset handle defaults to it.
  switch (t->req->method) {
    case HTTP_HEAD: WF_SETOPT(CURLOPT_NOBODY, 1L); break;
    case HTTP_PUT: WF_SETOPT(CURLOPT_UPLOAD, 1L); break;
    case HTTP_POST: WF_SETOPT(CURLOPT_POST, 1L); break;
    case HTTP_DELETE: WF_SETOPT(CURLOPT_CUSTOMREQUEST, "DELETE"); break;
    default: break;
  }
#undef WF_SETOPT
  return 0;
}

curl_slist* header_list(apr_pool_t* pool, const BlobHttpRequest* req) {
  curl_slist* list = nullptr;
  // Content-Length is sent only for PUT and POST with body_len of 0 or more; a negative length
  // leaves it to libcurl.
  if ((req->method == HTTP_PUT || req->method == HTTP_POST) && req->body_len >= 0)
    list = curl_slist_append(list, apr_psprintf(pool, "Content-Length: %" APR_INT64_T_FMT,
                                                static_cast<apr_int64_t>(req->body_len)));
  const apr_array_header_t* arr = apr_table_elts(req->headers);
  const auto* elts = reinterpret_cast<const apr_table_entry_t*>(arr->elts);
  // Request headers follow in table order, each as "key: value".
  for (int i = 0; i < arr->nelts; ++i)
    list = curl_slist_append(list, apr_psprintf(pool, "%s: %s", elts[i].key, elts[i].val));
  return list;
}

}  // namespace

int blob_build_url(apr_pool_t* pool, const BlobHttpRequest* req, const char** out) {
  char uri[kMaxUriLen];
  // The path is percent-encoded into a fixed buffer of kMaxUriLen bytes; one that does not fit is
  // an invalid argument.
  if (blob_url_encode(uri, req->uri, kMaxUriLen) != 0) {
    BLOB_LOG("uri invalid argument.");
    return kInvalidArgument;
  }
  const char* query;
  if (blob_query_params_to_string(pool, req->query_params, &query) != 0) {
    BLOB_LOG("query params invalid argument.");
    return kInvalidArgument;
  }
  const char* proto = (req->proto != nullptr && req->proto[0] != '\0') ? req->proto : "http://";
  *out = apr_psprintf(pool, "%s%s/%s%s", proto, req->host, uri, query);
  return 0;
}

int blob_http_transport_perform(BlobHttpController* ctl, BlobHttpRequest* req,
                                BlobHttpResponse* resp, const char** reason) {
  *reason = nullptr;
  apr_pool_t* pool = ctl->pool;
  resp->pool = pool;
  if (resp->headers == nullptr) resp->headers = apr_table_make(pool, 8);
  // Headers and body are made only when missing, so a response passed in again keeps what it
  // already holds.
  if (resp->body == nullptr) resp->body = apr_array_make(pool, 8, sizeof(BlobBuffer));
  const char* url;
  int r = blob_build_url(pool, req, &url);
  if (r != 0) {
    *reason = "uri invalid argument.";
    return r;
  }
  Transfer t{ctl, req, resp, take_handle()};
  if (t.curl == nullptr) {
    *reason = "curl_easy_init failure.";
    return kInternalError;
  }
  curl_slist* headers = header_list(pool, req);
  // Registered only after setup succeeds; libcurl writes its detailed message here, which is
  // preferred over curl_easy_strerror.
  char error_text[CURL_ERROR_SIZE] = "";
  r = setup(&t, url, headers);
  if (r == 0 && curl_easy_setopt(t.curl, CURLOPT_ERRORBUFFER, error_text) != CURLE_OK) {
    r = kSetOptionFailed;
    t.reason = "curl_easy_setopt failed.";
  }
  if (r == 0) {
    ctl->start_time = apr_time_now();
    CURLcode code = curl_easy_perform(t.curl);
    ctl->finish_time = apr_time_now();
    // An error recorded by a callback wins over libcurl's code.
    if (code != CURLE_OK && t.code == 0) {
      t.code = curl_code_to_error(code);
      // Zero here means CURLE_PARTIAL_FILE, which goes on to read the status.
      if (t.code != 0) {
        t.reason = apr_pstrdup(pool, error_text[0] != '\0' ? error_text : curl_easy_strerror(code));
        BLOB_LOG("transport failure curl code:%d error:%s", code, t.reason);
      }
    }
    if (t.code == 0) {
      // Read again here because responses without a body, such as HEAD, never run write_callback.
      long status = 0;
      CURLcode info = curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
      if (info != CURLE_OK) {
        t.code = kInternalError;
        t.reason = apr_pstrdup(pool, curl_easy_strerror(info));
      } else {
        resp->status = static_cast<int>(status);
      }
    }
    const char* length = apr_table_get(resp->headers, "Content-Length");
    // -1 when the response has no Content-Length header.
    resp->content_length = length != nullptr ? apr_atoi64(length) : -1;
    r = t.code;
  }
  // Reached after setup failures too, so the header list is always freed.
  curl_slist_free_all(headers);
  // Detached before the handle goes back, since error_text is on this stack frame.
  curl_easy_setopt(t.curl, CURLOPT_ERRORBUFFER, nullptr);
  // The handle is returned on every path that got one.
  give_back_handle(t.curl);
  *reason = t.reason;
  return r;
}

int blob_transport_pool_init(apr_pool_t* process_pool) {
  // Resets the count so the pool starts empty again after a restart.
  g_handle_count = 0;
  return apr_thread_mutex_create(&g_handles_lock, APR_THREAD_MUTEX_DEFAULT, process_pool);
}

void blob_transport_pool_free() {
  // Lets shut-down run when start-up never made the lock or it was already freed.
  if (g_handles_lock == nullptr) return;
  apr_thread_mutex_lock(g_handles_lock);
  for (int i = 0; i < g_handle_count; ++i) curl_easy_cleanup(g_handles[i]);
  g_handle_count = 0;
  apr_thread_mutex_unlock(g_handles_lock);
  apr_thread_mutex_destroy(g_handles_lock);
  g_handles_lock = nullptr;
}

}  // namespace wf::oss
