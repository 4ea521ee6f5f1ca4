// Start-up and shut-down of the object-storage client, controllers and log lines.
#include "oss/blob_http_io.h"

#include <apr_file_io.h>
#include <apr_general.h>
#include <apr_strings.h>
#include <apr_time.h>
#include <curl/curl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "oss/blob_transport.h"

namespace wf::oss {
namespace {

inline constexpr char kProductToken[] = "WrenfieldUpdate/1.1";
// Cap on the text part of one line: blob_log formats into a buffer of this size plus the
// terminator, and blob_format_log_line never takes more than this many bytes from its text.
inline constexpr int kMaxLogText = 4090;

apr_pool_t* g_process_pool = nullptr;
// Null until start-up opens standard error through APR, and null again after shut-down;
// write_log_text then falls back to stdio's stderr, so lines logged by a failed or ended start-up
// still appear.
apr_file_t* g_log_stream = nullptr;
char g_user_agent[128] = "";
// Each controller points at this one object, so blob_set_default_request_options also changes the
// limits of controllers made earlier.
BlobHttpRequestOptions g_default_options = kDefaultRequestOptions;

void write_log_text(const char* text, size_t n) {
  if (g_log_stream != nullptr) {
    apr_size_t len = n;
    apr_file_write(g_log_stream, text, &len);
  } else {
    fwrite(text, 1, n, stderr);
  }
}

}  // namespace

int blob_format_log_line(char* out, size_t room, const char* file, int line, const char* text) {
  apr_time_exp_t t{};
  apr_time_exp_lt(&t, apr_time_now());
  const char* base = strrchr(file, '/');
  base = base != nullptr ? base + 1 : file;
  // Local time with milliseconds taken from the microseconds (123456 µs gives ".123"), the kernel
  // thread id, and the file's base name after its last slash.
  int n = snprintf(out, room, "[%04d-%02d-%02d %02d:%02d:%02d.%03d] %lld %s:%d ", t.tm_year + 1900,
                   t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_usec / 1000,
                   static_cast<long long>(syscall(SYS_gettid)), base, line);
  // A prefix that fills the buffer leaves no room for text; -1 makes blob_log drop the line.
  if (n < 0 || static_cast<size_t>(n) >= room) return -1;
  size_t text_len = strnlen(text, kMaxLogText);
  while (text_len > 0 && text[text_len - 1] == '\n') --text_len;
  // Two bytes are kept for the line feed and the terminator: with room 100, a 60-byte prefix and
  // 50 bytes of text, the text is cut to 38, and 60 + 38 + 2 = 100.
  if (n + text_len + 2 > room) text_len = room - n - 2;
  memcpy(out + n, text, text_len);
  out[n + text_len] = '\n';
  out[n + text_len + 1] = '\0';
  // The count includes the line feed but not the terminator.
  return static_cast<int>(n + text_len + 1);
}

void blob_log(const char* file, int line, const char* format, ...) {
  char text[kMaxLogText + 1];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // The extra 256 bytes beyond the text's size are for the prefix.
  char out[kMaxLogText + 256];
  int n = blob_format_log_line(out, sizeof out, file, line, text);
  if (n > 0) write_log_text(out, static_cast<size_t>(n));
}

// Later steps need earlier ones: the handle-pool mutex and the log stream are allocated in the
// process pool, which needs APR. A failure returns at once without undoing the steps already done.
int blob_http_io_initialize() {
  CURLcode ecode = curl_global_init(CURL_GLOBAL_ALL);
  if (ecode != CURLE_OK) {
    BLOB_LOG("curl_global_init failure, code:%d %s.\n", ecode, curl_easy_strerror(ecode));
    return kInternalError;
  }
  if (apr_initialize() != APR_SUCCESS) {
    BLOB_LOG("apr_initialize failure.\n");
    return kInternalError;
  }
  char reason[128];
  apr_status_t s = apr_pool_create(&g_process_pool, nullptr);
  if (s != APR_SUCCESS) {
    BLOB_LOG("blob_pool_create failure, code:%d %s.\n", s, apr_strerror(s, reason, sizeof reason));
    return kInternalError;
  }
  s = blob_transport_pool_init(g_process_pool);
  if (s != APR_SUCCESS) {
    BLOB_LOG("apr_thread_mutex_create failure, code:%d %s.\n", s,
             apr_strerror(s, reason, sizeof reason));
    return kInternalError;
  }
  snprintf(g_user_agent, sizeof g_user_agent, "%s(Compatible %s)", kProductToken, "Unknown");
  s = apr_file_open_stderr(&g_log_stream, g_process_pool);
  if (s != APR_SUCCESS) {
    BLOB_LOG("apr_file_open_stderr failure, code:%d %s.\n", s,
             apr_strerror(s, reason, sizeof reason));
    return kInternalError;
  }
  // Start-up resets the defaults, so a restart does not keep limits set through
  // blob_set_default_request_options.
  g_default_options = kDefaultRequestOptions;
  return 0;
}

void blob_http_io_deinitialize() {
  // Freed before the process pool, since the handle-pool mutex was allocated in that pool.
  blob_transport_pool_free();
  // The log stream is the process's standard error: it is let go, never closed (closing it
  // closed descriptor 2, which the next socket or file then took over, so later error lines
  // went into that socket or file).
  g_log_stream = nullptr;
  if (g_process_pool != nullptr) {
    apr_pool_destroy(g_process_pool);
    g_process_pool = nullptr;
  }
  // APR and libcurl are shut down last, after everything made with them is gone.
  apr_terminate();
  curl_global_cleanup();
}

const BlobHttpRequestOptions* blob_default_request_options() { return &g_default_options; }
const char* blob_user_agent() { return g_user_agent; }
apr_pool_t* blob_process_pool() { return g_process_pool; }

void blob_set_default_request_options(const BlobHttpRequestOptions& options) {
  g_default_options = options;
}

BlobHttpController* blob_http_controller_create(apr_pool_t* pool) {
  // apr_pcalloc zeroes the controller, so its times and progress callback start at zero and null;
  // it lasts as long as the pool.
  auto* ctl = static_cast<BlobHttpController*>(apr_pcalloc(pool, sizeof(BlobHttpController)));
  ctl->pool = pool;
  ctl->options = &g_default_options;
  return ctl;
}

}  // namespace wf::oss
