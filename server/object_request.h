// The check of one request to the object endpoint, as a pure function (no sockets, no files,
// no clock): which bucket and object it asks for, whether its "Authorization: OSS id:sig"
// header carries the HMAC-SHA1 signature of the object-storage protocol made with the access
// key the endpoint is configured with, whether its date is near enough, and the byte range it
// wants. Only release objects can be named ("M/N.P.BIN" and its ".sig"), in one of the
// configured buckets, path style ("/bucket/key") or virtual-host style (Host "bucket.host").
// The fuzz target tests/server/fuzz_object_request.cpp drives these two functions.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace wf::server {

struct ObjectRequest {
  std::string method;  // "GET" or "HEAD"
  std::string target;  // as sent: escaped path, perhaps a query
  std::string host;    // the Host header
  std::string date;    // the Date header
  std::string authorization;
  std::string content_md5;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> oss_headers;  // "x-oss-..." headers
};

struct ObjectAccess {
  std::string key_id;
  std::string key_secret;
  std::vector<std::string> buckets;
  int64_t max_skew_s = 15 * 60;  // a request dated further from now is refused
};

// Results of the check, each with the status and error code of the reply.
enum ObjectCheckResult {
  kObjectOk = 0,
  kObjectBadRequest = -1,    // 400 InvalidArgument: a query, a malformed path or escape
  kObjectBadMethod = -2,     // 405 MethodNotAllowed: only GET and HEAD
  kObjectUnsigned = -3,      // 403 AccessDenied: no or malformed Authorization / Date
  kObjectUnknownKey = -4,    // 403 InvalidAccessKeyId
  kObjectBadSignature = -5,  // 403 SignatureDoesNotMatch
  kObjectSkewed = -6,        // 403 RequestTimeTooSkewed
  kObjectNoBucket = -7,      // 404 NoSuchBucket: not one of the configured buckets
  kObjectNotAllowed = -8,    // 403 AccessDenied: a name outside the bucket's release objects
};

struct ObjectCheck {
  int result = kObjectBadRequest;
  int status = 400;
  const char* code = "InvalidArgument";
  std::string message;
  std::string bucket;
  std::string key;             // decoded, e.g. "1/2.0.BIN"
  std::string string_to_sign;  // as this side computed it (for the SignatureDoesNotMatch body)
};

ObjectCheck check_object_request(const ObjectRequest& request, const ObjectAccess& access,
                                 int64_t now_unix);

// The byte range of a "Range" header for an object of `size` bytes.
enum RangeResult {
  kRangeWhole = 0,           // no header, or one this endpoint does not read (served whole)
  kRangePart = 1,            // bytes *first to *last (inclusive)
  kRangeUnsatisfiable = -1,  // 416: starts past the end (or an empty object)
};
int resolve_range(const std::string& header, int64_t size, int64_t* first, int64_t* last);

// The error document of a failed request.
std::string object_error_body(const char* code, const std::string& message,
                              const std::string& request_id);

// True for the name of a release object: "M/N.P.BIN" or "M/N.P.BIN.sig" (decimal numbers).
bool is_release_object(const std::string& key, int* major, int* minor, int* patch);

}  // namespace wf::server
