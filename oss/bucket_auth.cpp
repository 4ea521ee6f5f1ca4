// The header signature of a request (HMAC-SHA1 over the string to sign).
#include "oss/bucket_auth.h"

#include <apr_strings.h>
#include <apr_time.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "oss/blob_http_io.h"
#include "oss/blob_util.h"

namespace wf::oss {
namespace {

constexpr char kHeaderPrefix[] = "x-oss-";
constexpr int kHeaderPrefixLen = 6;

// Only query names in this list reach the canonical resource. All other query parameters are left
// out of the signature.
constexpr const char* kSubResources[] = {"acl",
                                         "uploadId",
                                         "uploads",
                                         "partNumber",
                                         "response-content-type",
                                         "response-content-language",
                                         "response-expires",
                                         "response-cache-control",
                                         "response-content-disposition",
                                         "response-content-encoding",
                                         "append",
                                         "position",
                                         "lifecycle",
                                         "delete",
                                         "live",
                                         "status",
                                         "comp",
                                         "vod",
                                         "startTime",
                                         "endTime",
                                         "x-oss-process"};

// Values outside the five methods still yield text, so signing never sees a null.
const char* method_name(int method) {
  switch (method) {
    case HTTP_GET: return "GET";
    case HTTP_HEAD: return "HEAD";
    case HTTP_PUT: return "PUT";
    case HTTP_POST: return "POST";
    case HTTP_DELETE: return "DELETE";
    default: return "UNKNOWN";
  }
}

bool is_sub_resource(const char* name) {
  for (const char* s : kSubResources)
    if (strcmp(s, name) == 0) return true;
  return false;
}

// The value without blanks and tabs at both ends, as a pointer and a length.
void trim_blanks(const char* value, const char** start, int* len) {
  const char* b = value;
  const char* e = value + strlen(value);
  while (b < e && (*b == ' ' || *b == '\t')) ++b;
  while (e > b && (e[-1] == ' ' || e[-1] == '\t')) --e;
  *start = b;
  *len = static_cast<int>(e - b);
}

const char* header_or_empty(apr_table_t* headers, const char* name) {
  const char* v = apr_table_get(headers, name);
  return v != nullptr ? v : "";
}

}  // namespace

// Selects headers whose names start with "x-oss-" in any case, lowers each whole name, then sorts
// the names. Each line is "name:value", with blanks and tabs trimmed from the value and a line
// feed after it. For example, "X-OSS-Meta-B: 2 " and "x-oss-date:D" give
// "x-oss-date:D\nx-oss-meta-b:2\n".
int bucket_get_canonicalized_headers(apr_pool_t* pool, apr_table_t* headers, const char** out) {
  std::vector<const char*> names;
  apr_table_t* values = apr_table_make(pool, 8);
  const apr_array_header_t* arr = apr_table_elts(headers);
  const auto* elts = reinterpret_cast<const apr_table_entry_t*>(arr->elts);
  for (int i = 0; i < arr->nelts; ++i) {
    if (elts[i].key == nullptr || strncasecmp(elts[i].key, kHeaderPrefix, kHeaderPrefixLen) != 0)
      continue;
    char* name = apr_pstrdup(pool, elts[i].key);
    // The whole name in lower case, as the service compares it (lowering only its first
    // characters signed "X-OSS-Meta-A" differently from the service).
    for (char* p = name; *p != '\0'; ++p)
      *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
    names.push_back(name);
    // Values are keyed by the lowered name; apr_table_get below looks names up without regard to
    // case and returns the first match.
    apr_table_addn(values, name, elts[i].val != nullptr ? elts[i].val : "");
  }
  blob_natural_sort(names.data(), static_cast<int>(names.size()));
  char* result = apr_pstrdup(pool, "");
  for (const char* name : names) {
    const char* start;
    int len;
    trim_blanks(apr_table_get(values, name), &start, &len);
    char line[kMaxHeaderLine];
    int n = snprintf(line, sizeof line, "%s:%.*s", name, len, start);
    // The line, with its terminator, must fit in kMaxHeaderLine bytes. snprintf reports the
    // untruncated length, so n >= 8192 means it was cut.
    if (n < 0 || n >= kMaxHeaderLine) {
      BLOB_LOG("user meta header too many, %d > %d.", n, kMaxHeaderLine);
      return kInvalidArgument;
    }
    result = apr_pstrcat(pool, result, line, "\n", nullptr);
  }
  *out = result;
  return 0;
}

// Keeps only sub-resource names, sorts them, and joins them with '?' first and '&' after. For
// example, {uploadId:"u1", partNumber:"3", max-keys:"5"} gives "?partNumber=3&uploadId=u1". A null
// table yields "".
int bucket_get_canonicalized_resource(apr_pool_t* pool, apr_table_t* params, const char** out) {
  *out = "";
  if (params == nullptr) return 0;
  std::vector<const char*> names;
  const apr_array_header_t* arr = apr_table_elts(params);
  const auto* elts = reinterpret_cast<const apr_table_entry_t*>(arr->elts);
  for (int i = 0; i < arr->nelts; ++i)
    if (elts[i].key != nullptr && is_sub_resource(elts[i].key)) names.push_back(elts[i].key);
  blob_natural_sort(names.data(), static_cast<int>(names.size()));
  char* result = apr_pstrdup(pool, "");
  char sep = '?';
  for (const char* name : names) {
    const char* value = apr_table_get(params, name);
    char piece[kMaxSubResourcePiece + 1];
    int n = (value == nullptr || value[0] == '\0')
                ? snprintf(piece, sizeof piece, "%c%s", sep, name)
                : snprintf(piece, sizeof piece, "%c%s=%s", sep, name, value);
    // A piece may hold up to 1023 characters; the buffer has one more byte for the terminator.
    if (n < 0 || n > kMaxSubResourcePiece) {
      BLOB_LOG("http query params too long, %s.", piece);
      return kInvalidArgument;
    }
    result = apr_pstrcat(pool, result, piece, nullptr);
    sep = '&';
  }
  *out = result;
  return 0;
}

// The date comes from "x-oss-date" when that is non-empty, otherwise from "Date"; with neither the
// call fails. For a plain GET the result is "GET\n\n\n<date>\n" + canonical headers +
// "/bucket/key" + sub-resources. No line feed is added before the resource, because every
// canonical header line already ends in one.
int bucket_get_string_to_sign(apr_pool_t* pool, int method, const char* canon_resource,
                              apr_table_t* headers, apr_table_t* params, const char** out) {
  const char* date = apr_table_get(headers, "x-oss-date");
  if (date == nullptr || date[0] == '\0') date = apr_table_get(headers, "Date");
  if (date == nullptr || date[0] == '\0') {
    BLOB_LOG("http header date is empty.");
    return kInvalidArgument;
  }
  const char* canon_headers;
  int r = bucket_get_canonicalized_headers(pool, headers, &canon_headers);
  if (r != 0) return r;
  const char* sub_resources;
  r = bucket_get_canonicalized_resource(pool, params, &sub_resources);
  if (r != 0) return r;
  *out = apr_pstrcat(pool, method_name(method), "\n", header_or_empty(headers, "Content-MD5"), "\n",
                     header_or_empty(headers, "Content-Type"), "\n", date, "\n", canon_headers,
                     canon_resource, sub_resources, nullptr);
  return 0;
}

void bucket_get_signature(const char* secret, const char* string_to_sign, char out[29]) {
  unsigned char digest[kHmacSha1Len];
  blob_hmac_sha1(reinterpret_cast<const unsigned char*>(secret), strlen(secret),
                 reinterpret_cast<const unsigned char*>(string_to_sign), strlen(string_to_sign),
                 digest);
  blob_base64_encode(digest, kHmacSha1Len, out);
}

int bucket_sign_request(BlobHttpRequest* req, const BlobConfig* config) {
  // A resource of up to 2046 characters; the "/" added below brings it to at most 2047.
  if (strlen(req->resource) > static_cast<size_t>(kMaxResourceLen)) {
    BLOB_LOG("http resource too long, %s.", req->resource);
    return kInvalidArgument;
  }
  const char* canon_resource = apr_psprintf(req->pool, "/%s", req->resource);
  // "Date" must be set before the string to sign is built, because that string needs a date. It is
  // skipped when "x-oss-date" is present, since that header is signed instead.
  if (apr_table_get(req->headers, "x-oss-date") == nullptr) {
    char date[64];
    int r = blob_get_gmt_str_time(apr_time_now(), date);
    if (r != 0) return r;
    apr_table_set(req->headers, "Date", date);
  }
  const char* to_sign;
  int r = bucket_get_string_to_sign(req->pool, req->method, canon_resource, req->headers,
                                    req->query_params, &to_sign);
  if (r != 0) return r;
  // 28 Base64 characters plus the terminator written by the encoder.
  char signature[kSignatureLen + 1];
  bucket_get_signature(config->access_key_secret, to_sign, signature);
  apr_table_set(req->headers, "Authorization",
                apr_psprintf(req->pool, "OSS %s:%s", config->access_key_id, signature));
  return 0;
}

}  // namespace wf::oss
