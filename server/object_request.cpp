// Checking object requests (see object_request.h). HMAC-SHA1 and Base64 come from OpenSSL.
#include "server/object_request.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>

namespace wf::server {
namespace {

// Longest request target accepted, measured before decoding.
constexpr size_t kMaxTarget = 1024;
// Longest Authorization header, and the longest name plus value of one x-oss- header.
constexpr size_t kMaxHeader = 8192;

// Builds a failed check: the result picks the reply's status and error code, so kObjectSkewed
// gives 403 RequestTimeTooSkewed. Any result not named in the switch, kObjectBadRequest among
// them, gives 400 InvalidArgument.
ObjectCheck fail(int result, std::string message) {
  ObjectCheck c;
  c.result = result;
  c.message = std::move(message);
  switch (result) {
    case kObjectBadMethod:
      c.status = 405;
      c.code = "MethodNotAllowed";
      break;
    case kObjectUnsigned:
      c.status = 403;
      c.code = "AccessDenied";
      break;
    case kObjectUnknownKey:
      c.status = 403;
      c.code = "InvalidAccessKeyId";
      break;
    case kObjectBadSignature:
      c.status = 403;
      c.code = "SignatureDoesNotMatch";
      break;
    case kObjectSkewed:
      c.status = 403;
      c.code = "RequestTimeTooSkewed";
      break;
    case kObjectNoBucket:
      c.status = 404;
      c.code = "NoSuchBucket";
      break;
    case kObjectNotAllowed:
      c.status = 403;
      c.code = "AccessDenied";
      break;
    default:
      c.status = 400;
      c.code = "InvalidArgument";
      break;
  }
  return c;
}

// Value of one hexadecimal digit in either case; -1 for any other character.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; false for a broken escape or a decoded byte that is a control character.
bool decode(const std::string& in, std::string* out) {
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    if (c == '%') {
      // An escape needs two more characters: "%4" at the end fails, while "%41" decodes to 'A'.
      if (i + 2 >= in.size()) return false;
      const int hi = hex_value(in[i + 1]), lo = hex_value(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      c = static_cast<unsigned char>(hi * 16 + lo);
      i += 2;
    }
    // Applies to literal and decoded bytes alike, so "%0A" and a raw tab both fail. Bytes from
    // 0x80 up pass.
    if (c < 0x20 || c == 0x7F) return false;
    out->push_back(static_cast<char>(c));
  }
  return true;
}

// True for 1 to max ASCII digits. Callers use max to keep std::stoi and std::stoll in range.
bool digits(const std::string& s, size_t max) {
  if (s.empty() || s.size() > max) return false;
  for (unsigned char c : s)
    if (!isdigit(c)) return false;
  return true;
}

// Strips spaces and tabs at both ends; an all-blank string becomes empty.
std::string trim_blanks(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  size_t e = s.find_last_not_of(" \t");
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// "Sun, 06 Nov 1994 08:49:37 GMT" as Unix seconds; -1 when it is not such a date.
int64_t parse_http_date(const std::string& text) {
  // Longer text is refused before strptime sees it.
  if (text.size() > 64) return -1;
  std::tm t{};
  const char* end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &t);
  // The whole text must match the format, so anything after "GMT" makes it invalid. timegm reads
  // the fields as UTC.
  if (end == nullptr || *end != '\0') return -1;
  return static_cast<int64_t>(timegm(&t));
}

// HMAC-SHA1 of to_sign under the secret, in Base64. The 20-byte digest becomes 28 characters, well
// inside the 64-byte buffer. The result is empty when HMAC fails, and the caller then treats the
// signature as not matching.
std::string signature_of(const std::string& secret, const std::string& to_sign) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()),
           reinterpret_cast<const unsigned char*>(to_sign.data()), to_sign.size(), digest,
           &n) == nullptr)
    return "";
  unsigned char text[64];
  const int len = EVP_EncodeBlock(text, digest, static_cast<int>(n));
  return std::string(reinterpret_cast<char*>(text), static_cast<size_t>(len));
}

}  // namespace

// A trailing ".sig" is dropped first, then ".BIN" is required. The rest splits at the first slash
// and at the first dot after it, so "12/3.45.BIN.sig" gives 12, 3 and 45. Major and patch take 1
// to 4 digits and minor 1 to 2, so "1/2/3.0.BIN" fails because its middle part holds a slash.
bool is_release_object(const std::string& key, int* major, int* minor, int* patch) {
  std::string name = key;
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".sig") == 0)
    name.resize(name.size() - 4);
  if (name.size() < 4 || name.compare(name.size() - 4, 4, ".BIN") != 0) return false;
  name.resize(name.size() - 4);
  const size_t slash = name.find('/');
  if (slash == std::string::npos) return false;
  const size_t dot = name.find('.', slash);
  if (dot == std::string::npos) return false;
  const std::string a = name.substr(0, slash), b = name.substr(slash + 1, dot - slash - 1),
                    c = name.substr(dot + 1);
  if (!digits(a, 4) || !digits(b, 2) || !digits(c, 4)) return false;
  *major = std::stoi(a);
  *minor = std::stoi(b);
  *patch = std::stoi(c);
  return true;
}

// The steps run in a fixed order and the first failure decides the reply: method, target form,
// decoding, bucket, object name, Authorization, key id, headers and date, signature, and last the
// date's distance from now_unix.
ObjectCheck check_object_request(const ObjectRequest& r, const ObjectAccess& access,
                                 int64_t now_unix) {
  if (r.method != "GET" && r.method != "HEAD") return fail(kObjectBadMethod, "only GET and HEAD");
  if (r.target.empty() || r.target.size() > kMaxTarget || r.target[0] != '/')
    return fail(kObjectBadRequest, "malformed request target");
  // This runs before decoding, so only a literal '?' or '#' fails here.
  if (r.target.find('?') != std::string::npos || r.target.find('#') != std::string::npos)
    return fail(kObjectBadRequest, "no sub-resources or queries here");
  std::string path;
  if (!decode(r.target, &path)) return fail(kObjectBadRequest, "malformed escape in the path");

  // Bucket and key: path style first, then virtual-host style.
  std::string bucket, key;
  // Path style: "/rel/1/2.0.BIN" with "rel" configured gives bucket "rel" and key "1/2.0.BIN". A
  // target of just "/rel" gives an empty key, which the release-name check then refuses.
  const size_t second = path.find('/', 1);
  const std::string first_segment =
      path.substr(1, second == std::string::npos ? std::string::npos : second - 1);
  // An empty name never counts as configured, even if the bucket list holds an empty entry.
  auto configured = [&](const std::string& b) {
    return !b.empty() &&
           std::find(access.buckets.begin(), access.buckets.end(), b) != access.buckets.end();
  };
  if (configured(first_segment)) {
    bucket = first_segment;
    key = second == std::string::npos ? "" : path.substr(second + 1);
  } else {
    // Virtual-host style: Host "rel.example.com" gives bucket "rel", and the key is the whole path
    // after its leading slash. Only the host is lowercased; the key keeps its case, so a key
    // ending in ".bin" is not a release object.
    const std::string host = lower(r.host);
    const size_t dot = host.find('.');
    if (dot == std::string::npos || !configured(host.substr(0, dot)))
      return fail(kObjectNoBucket, "no such bucket");
    bucket = host.substr(0, dot);
    key = path.substr(1);
  }
  int major, minor, patch;
  if (!is_release_object(key, &major, &minor, &patch))
    return fail(kObjectNotAllowed, "only release objects are served");

  // The signature.
  const std::string& auth = r.authorization;
  // The prefix "OSS " must match exactly. compare stops at the end of a shorter string, and that
  // shorter string then fails too.
  if (auth.size() > kMaxHeader || auth.compare(0, 4, "OSS ") != 0)
    return fail(kObjectUnsigned, "the request is not signed");
  // The last colon splits the id from the signature, so the id may itself hold colons.
  const size_t colon = auth.rfind(':');
  if (colon == std::string::npos || colon < 4)
    return fail(kObjectUnsigned, "malformed Authorization");
  const std::string id = auth.substr(4, colon - 4), signature = auth.substr(colon + 1);
  // The length is compared first, then the bytes with CRYPTO_memcmp, whose running time does not
  // depend on where the bytes differ. An empty configured key id refuses every request.
  if (access.key_id.empty() || id.size() != access.key_id.size() ||
      CRYPTO_memcmp(id.data(), access.key_id.data(), id.size()) != 0)
    return fail(kObjectUnknownKey, "unknown access key id");
  std::string date;
  std::vector<std::pair<std::string, std::string>> canonical;
  // Canonical headers have lowercased names and values trimmed of blanks. The stable sort orders
  // them by name while keeping repeated names in the order they were sent.
  for (const auto& [name, value] : r.oss_headers) {
    if (name.size() + value.size() > kMaxHeader) return fail(kObjectBadRequest, "header too long");
    const std::string n = lower(name);
    // The caller fills oss_headers, so the names are filtered again here.
    if (n.compare(0, 6, "x-oss-") != 0) continue;
    canonical.emplace_back(n, trim_blanks(value));
    // x-oss-date wins over the Date header, and its untrimmed value is what goes into the string
    // to sign.
    if (n == "x-oss-date") date = value;
  }
  std::stable_sort(canonical.begin(), canonical.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  if (date.empty()) date = r.date;
  const int64_t when = parse_http_date(date);
  if (when < 0) return fail(kObjectUnsigned, "no valid Date");
  ObjectCheck ok;
  // For a GET of bucket "rel", key "1/2.0.BIN", with no MD5, type or x-oss- headers, the string is
  // "GET\n\n\nDATE\n/rel/1/2.0.BIN". The resource part uses the decoded key.
  ok.string_to_sign = r.method + "\n" + r.content_md5 + "\n" + r.content_type + "\n" + date + "\n";
  for (const auto& [name, value] : canonical) ok.string_to_sign += name + ":" + value + "\n";
  ok.string_to_sign += "/" + bucket + "/" + key;
  const std::string expected = signature_of(access.key_secret, ok.string_to_sign);
  if (expected.empty() || signature.size() != expected.size() ||
      CRYPTO_memcmp(signature.data(), expected.data(), expected.size()) != 0) {
    // The mismatch carries the string this side signed, so the client can compare it with its own.
    ObjectCheck c = fail(kObjectBadSignature, "the signature does not match");
    c.string_to_sign = ok.string_to_sign;
    return c;
  }
  // The date is checked only after the signature matches. With the default 900 s, a date up to 15
  // minutes either way passes, both bounds included.
  if (when > now_unix + access.max_skew_s || when < now_unix - access.max_skew_s)
    return fail(kObjectSkewed, "the request's date is too far from the server's time");
  ok.result = kObjectOk;
  ok.status = 200;
  ok.code = "";
  ok.bucket = bucket;
  ok.key = key;
  return ok;
}

// Reads a single "bytes=" range. Anything this function does not read gives kRangeWhole. At most
// 18 digits keep std::stoll within int64_t. For size 100: "bytes=-10" gives 90-99, "bytes=-500"
// gives 0-99, "bytes=50-" gives 50-99, "bytes=50-500" gives 50-99, "bytes=100-" is unsatisfiable
// and "bytes=60-50" is served whole.
int resolve_range(const std::string& header, int64_t size, int64_t* first, int64_t* last) {
  std::string h = trim_blanks(header);
  if (h.compare(0, 6, "bytes=") != 0 || h.size() > 64) return kRangeWhole;
  h = h.substr(6);
  if (h.find(',') != std::string::npos) return kRangeWhole;  // several ranges: served whole
  const size_t dash = h.find('-');
  if (dash == std::string::npos) return kRangeWhole;
  const std::string a = trim_blanks(h.substr(0, dash)), b = trim_blanks(h.substr(dash + 1));
  if ((!a.empty() && !digits(a, 18)) || (!b.empty() && !digits(b, 18)) || (a.empty() && b.empty()))
    return kRangeWhole;
  if (a.empty()) {  // the last n bytes
    const int64_t n = std::stoll(b);
    // A zero suffix asks for no bytes, and an empty object has none to give.
    if (n == 0 || size == 0) return kRangeUnsatisfiable;
    *first = n >= size ? 0 : size - n;
    *last = size - 1;
    return kRangePart;
  }
  const int64_t from = std::stoll(a);
  // For an empty object every start is past the end, so "bytes=0-" is unsatisfiable as well.
  if (from >= size) return kRangeUnsatisfiable;
  int64_t to = b.empty() ? size - 1 : std::stoll(b);
  if (to < from) return kRangeWhole;  // not a valid range: ignored
  if (to >= size) to = size - 1;
  *first = from;
  *last = to;
  return kRangePart;
}

// Builds the XML error document, with code, message and request id escaped for XML text. An empty
// request_id leaves "<RequestId></RequestId>", which the object endpoint fills in later.
std::string object_error_body(const char* code, const std::string& message,
                              const std::string& request_id) {
  auto escape = [](const std::string& s) {
    std::string out;
    for (char c : s) {
      switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
      }
    }
    return out;
  };
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error>\n  <Code>" + escape(code) +
         "</Code>\n  <Message>" + escape(message) + "</Message>\n  <RequestId>" +
         escape(request_id) + "</RequestId>\n</Error>\n";
}

}  // namespace wf::server
