// The object-storage client: URL forms, key escaping, the string to sign, HMAC-SHA1, error
// documents, transfer failures, against a loopback stand-in that checks the signature.
#include <gtest/gtest.h>

#include <apr_strings.h>
#include <fcntl.h>

#include <string>

#include "oss/blob_http_io.h"
#include "oss/blob_status.h"
#include "oss/blob_transport.h"
#include "oss/blob_util.h"
#include "oss/bucket_auth.h"
#include "oss/bucket_util.h"
#include "tests/oss/object_store_standin.h"

namespace wf::oss {
namespace {

// Whether text has the given shape: in the shape '^' stands for an upper-case letter, '~' for
// a lower-case one, '#' for a digit and '+' for one or more digits; every other character
// stands for itself. (std::regex trips GCC's uninitialised-use warning in sanitizer builds.)
bool has_shape(const std::string& text, const std::string& shape) {
  // Each shape character uses up exactly one text character, except '+', which uses up the longest
  // run of digits and needs at least one. The match must use up all the text: "[+]" matches "[42]"
  // but neither "[]" nor "[42]x".
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  size_t t = 0;
  for (char p : shape) {
    if (p == '+') {
      if (t >= text.size() || !digit(text[t])) return false;
      while (t < text.size() && digit(text[t])) ++t;
      continue;
    }
    if (t >= text.size()) return false;
    const char c = text[t++];
    const bool ok = p == '^'   ? (c >= 'A' && c <= 'Z')
                    : p == '~' ? (c >= 'a' && c <= 'z')
                    : p == '#' ? digit(c)
                               : c == p;
    if (!ok) return false;
  }
  return t == text.size();
}

// These are shared by the client options and every ObjectStoreStandin, so signatures match unless
// a test passes another secret to options().
constexpr char kKeyId[] = "LTAI5tQ9wRf3Km2x";
constexpr char kSecret[] = "Zq8vN2pL6tYc1mB4xK7dR9sF3hJ5gW";

class OssTest : public ::testing::Test {
 protected:
  // The HTTP layer is started once before the suite's tests and ended after them. OssLifecycle
  // checks repeated starting and ending separately.
  static void SetUpTestSuite() { ASSERT_EQ(blob_http_io_initialize(), 0); }
  static void TearDownTestSuite() { blob_http_io_deinitialize(); }

  // Each BucketRequestOptions made by options() is destroyed here. Statuses, bodies and URLs taken
  // from their pools must not be used after the test ends.
  void TearDown() override {
    for (BucketRequestOptions* o : made_) bucket_request_options_destroy(o);
  }
  BucketRequestOptions* options(const std::string& endpoint, const char* secret = kSecret) {
    made_.push_back(bucket_request_options_create(endpoint.c_str(), kKeyId, secret));
    return made_.back();
  }
  // Builds a GET request for the bucket and key and returns only the URL that blob_build_url
  // derives from it; nothing is sent. It gives "" when no URL comes back.
  std::string url_of(const std::string& endpoint, const char* bucket, const char* key) {
    BucketRequestOptions* o = options(endpoint);
    BlobHttpRequest req;
    req.query_params = apr_table_make(o->ctl->pool, 1);
    bucket_init_object_request(o, bucket, key, HTTP_GET, &req);
    const char* url = nullptr;
    EXPECT_EQ(blob_build_url(o->ctl->pool, &req, &url), 0);
    return url != nullptr ? url : "";
  }
  std::vector<BucketRequestOptions*> made_;
};

TEST_F(OssTest, UrlFormsFollowTheEndpoint) {
  struct Case {
    const char* endpoint;
    const char* key;
    const char* url;
  } cases[] = {
      {"oss-cn.example.com", "1/2.0.BIN", "http://vantorel-update-1.oss-cn.example.com/1/2.0.BIN"},
      {"https://oss-cn.example.com", "1/2.0.BIN",
       "https://vantorel-update-1.oss-cn.example.com/1/2.0.BIN"},
      {"http://oss-cn.example.com", "k", "http://vantorel-update-1.oss-cn.example.com/k"},
      {"10.1.2.3", "1/2.0.BIN", "http://10.1.2.3/vantorel-update-1/1/2.0.BIN"},
      {"http://127.0.0.1:8080", "a", "http://127.0.0.1:8080/vantorel-update-1/a"},
      // Neither all-zero nor all-ones addresses count as addresses.
      {"0.0.0.0", "a", "http://vantorel-update-1.0.0.0.0/a"},
      {"255.255.255.255", "a", "http://vantorel-update-1.255.255.255.255/a"},
      // Blanks and bytes outside the kept set are escaped; "/" and !'()*-._~ stay.
      {"10.1.2.3", "dir/a b\xC3\xA7!'()*-._~+&?.BIN",
       "http://10.1.2.3/vantorel-update-1/dir/a%20b%C3%A7!'()*-._~%2B%26%3F.BIN"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(url_of(c.endpoint, "vantorel-update-1", c.key), c.url) << c.endpoint << " " << c.key;
}

// A 3000-byte key is refused with kClientError. 1000 spaces each escape to "%20", which makes a
// 3000-character URI, and that is refused with kHttpIoError. requests() staying at 0 shows that
// neither request reached the socket.
TEST_F(OssTest, OverlongUriAndResourceAreRefusedBeforeSending) {
  testing::ObjectStoreStandin standin_unused(kKeyId, kSecret);  // nothing may reach it
  BucketRequestOptions* o = options(standin_unused.endpoint());
  std::string key(3000, 'k');
  BlobStatus* s =
      bucket_get_object_to_buffer(o, "b", key.c_str(), nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(s->code, kInvalidArgument);
  EXPECT_STREQ(s->error_code, kClientError);
  // A key that fits the signing resource but escapes beyond the URI limit.
  std::string wide(1000, ' ');
  s = bucket_get_object_to_buffer(o, "b", wide.c_str(), nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(s->code, kInvalidArgument);
  EXPECT_STREQ(s->error_code, kHttpIoError);
  EXPECT_EQ(standin_unused.requests(), 0);
}

// Without a Date header the call fails with kInvalidArgument. With headers, x-oss- names are
// lower-cased and their values trimmed, a9 comes before a10, only acl and partNumber of the
// parameters are kept, and acl, whose value is empty, is written without "=".
TEST_F(OssTest, StringToSignForAPlainGetAndWithHeadersAndSubResources) {
  apr_pool_t* pool = options("h")->ctl->pool;
  apr_table_t* headers = apr_table_make(pool, 4);
  const char* out = nullptr;
  EXPECT_EQ(bucket_get_string_to_sign(pool, HTTP_GET, "/b/1/2.0.BIN", headers, nullptr, &out),
            kInvalidArgument);  // no date
  apr_table_set(headers, "Date", "Sat, 12 Dec 2026 13:32:47 GMT");
  ASSERT_EQ(bucket_get_string_to_sign(pool, HTTP_GET, "/b/1/2.0.BIN", headers, nullptr, &out), 0);
  EXPECT_STREQ(out, "GET\n\n\nSat, 12 Dec 2026 13:32:47 GMT\n/b/1/2.0.BIN");

  apr_table_set(headers, "X-OSS-Meta-b", " \tv b\t ");
  apr_table_set(headers, "x-oss-meta-a10", "10");
  apr_table_set(headers, "x-oss-meta-a9", "9");
  apr_table_set(headers, "Content-Type", "text/plain");
  apr_table_t* params = apr_table_make(pool, 4);
  apr_table_set(params, "partNumber", "2");
  apr_table_set(params, "foo", "bar");
  apr_table_set(params, "acl", "");
  ASSERT_EQ(bucket_get_string_to_sign(pool, HTTP_PUT, "/b/k", headers, params, &out), 0);
  EXPECT_STREQ(out,
               "PUT\n\ntext/plain\nSat, 12 Dec 2026 13:32:47 GMT\n"
               "x-oss-meta-a9:9\nx-oss-meta-a10:10\nx-oss-meta-b:v b\n/b/k?acl&partNumber=2");
  // A method value that the function has no name for still yields a string to sign, and that
  // string begins with "UNKNOWN".
  EXPECT_EQ(bucket_get_string_to_sign(pool, 9, "/b/k", headers, nullptr, &out), 0);
  EXPECT_EQ(std::string(out).rfind("UNKNOWN\n", 0), 0u);
}

// The lambda prints the 20 digest bytes as 40 lower-case hex characters. The second pair uses an
// 80-byte key, longer than SHA-1's 64-byte block. The client's signature must then equal the one
// OpenSSL computes, 28 Base64 characters held in a 29-byte buffer.
TEST_F(OssTest, HmacSha1MatchesTheReferenceVectors) {
  auto hex = [](const unsigned char* d) {
    char s[41];
    for (int i = 0; i < 20; ++i) snprintf(s + 2 * i, 3, "%02x", d[i]);
    return std::string(s);
  };
  unsigned char digest[20];
  const char* data = "what do ya want for nothing?";
  blob_hmac_sha1(reinterpret_cast<const unsigned char*>("Jefe"), 4,
                 reinterpret_cast<const unsigned char*>(data), strlen(data), digest);
  EXPECT_EQ(hex(digest), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
  unsigned char long_key[80];
  memset(long_key, 0xaa, sizeof long_key);
  data = "Test Using Larger Than Block-Size Key - Hash Key First";
  blob_hmac_sha1(long_key, sizeof long_key, reinterpret_cast<const unsigned char*>(data),
                 strlen(data), digest);
  EXPECT_EQ(hex(digest), "aa4ae5e15272d00e95705637ce8a3b55ed402112");
  char signature[29];
  bucket_get_signature(kSecret, "GET\n\n\nx\n/b/k", signature);
  EXPECT_EQ(std::string(signature), testing::expected_signature(kSecret, "GET\n\n\nx\n/b/k"));
  EXPECT_EQ(strlen(signature), 28u);
}

// The 300000-byte object follows the pattern i*7, so a lost, doubled or reordered buffer would
// change the joined bytes. The test then checks the request target, a string to sign with no
// x-oss- lines, the shape of the Date header, the user agent and the Content-Length header.
TEST_F(OssTest, GetObjectIsSignedAndCollectsTheBody) {
  testing::ObjectStoreStandin store(kKeyId, kSecret);
  std::string object(300000, '\0');
  for (size_t i = 0; i < object.size(); ++i) object[i] = static_cast<char>(i * 7);
  store.put("vuzede-da-1", "1/2.0.BIN", object);
  BucketRequestOptions* o = options("http://" + store.endpoint());
  apr_array_header_t* body = nullptr;
  apr_table_t* headers = nullptr;
  BlobStatus* s =
      bucket_get_object_to_buffer(o, "vuzede-da-1", "1/2.0.BIN", nullptr, nullptr, &body, &headers);
  EXPECT_EQ(s->code, 200);
  EXPECT_STREQ(s->req_id, "5F1E0000A1");
  int64_t len = 0;
  char* joined = blob_buffers_join(o->ctl->pool, body, &len);
  EXPECT_EQ(std::string(joined, static_cast<size_t>(len)), object);
  EXPECT_GT(body->nelts, 1);  // arrives as several buffers
  const testing::SeenRequest seen = store.last();
  EXPECT_TRUE(seen.signature_ok) << seen.string_to_sign;
  EXPECT_EQ(seen.target, "/vuzede-da-1/1/2.0.BIN");
  EXPECT_EQ(seen.string_to_sign,
            "GET\n\n\n" + seen.headers.at("date") + "\n/vuzede-da-1/1/2.0.BIN");
  EXPECT_TRUE(has_shape(seen.headers.at("date"), "^~~, ## ^~~ #### ##:##:## GMT"))
      << seen.headers.at("date");
  EXPECT_EQ(seen.headers.at("user-agent"), "WrenfieldUpdate/1.1(Compatible Unknown)");
  EXPECT_EQ(apr_table_get(headers, "Content-Length"), std::to_string(object.size()));
}

TEST_F(OssTest, ErrorRepliesBecomeStatusRecords) {
  testing::ObjectStoreStandin store(kKeyId, kSecret);
  store.put("b", "k", "x");
  // A wrong secret: 403 with the service's Error document.
  BlobStatus* s = bucket_get_object_to_buffer(options(store.endpoint(), "wrong"), "b", "k", nullptr,
                                              nullptr, nullptr, nullptr);
  EXPECT_EQ(s->code, 403);
  EXPECT_STREQ(s->error_code, "SignatureDoesNotMatch");
  EXPECT_STREQ(s->error_msg,
               "The request signature we calculated does not match the signature you provided.");
  // A missing object: 404 with an empty body.
  apr_array_header_t* body = nullptr;
  s = bucket_get_object_to_buffer(options(store.endpoint()), "b", "none", nullptr, nullptr, &body,
                                  nullptr);
  EXPECT_EQ(s->code, 404);
  EXPECT_STREQ(s->error_code, kUnknownError);
  EXPECT_EQ(body->nelts, 0);
  // Bodies that are not an Error document.
  for (const char* doc : {"<Other><Code>X</Code></Other>", "not xml at all <", "<Error></Error>"}) {
    // set_status_body stays in force for every later request, so each round of the loop replaces
    // the previous fixed reply.
    store.set_status_body(500, doc);
    s = bucket_get_object_to_buffer(options(store.endpoint()), "b", "k", nullptr, nullptr, &body,
                                    nullptr);
    EXPECT_EQ(s->code, 500);
    EXPECT_STREQ(s->error_code, kUnknownError) << doc;
    EXPECT_EQ(body->nelts, 0);  // no body handed over unless 2xx
  }
}

TEST_F(OssTest, TransferFailures) {
  testing::ObjectStoreStandin store(kKeyId, kSecret);
  store.put("b", "k", std::string(50000, 'z'));
  // A transfer below the lowest speed for the lowest-speed time fails as a time-out.
  store.stall_after(100);
  BucketRequestOptions* o = options(store.endpoint());
  const BlobHttpRequestOptions quick{1024, 1, 60, 10, 1LL << 30};
  // options points at a local that lives until the end of the test, past the call that reads it.
  o->ctl->options = &quick;
  BlobStatus* s = bucket_get_object_to_buffer(o, "b", "k", nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(s->code, kWriteOrTimeout);
  EXPECT_STREQ(s->error_code, kHttpIoError);
  // A partial transfer by itself is not an error: the status is the HTTP status.
  store.stall_after(-1);
  store.cut_after(1000);
  apr_array_header_t* body = nullptr;
  o = options(store.endpoint());
  s = bucket_get_object_to_buffer(o, "b", "k", nullptr, nullptr, &body, nullptr);
  EXPECT_EQ(s->code, 200);
  int64_t len = 0;
  blob_buffers_join(o->ctl->pool, body, &len);
  EXPECT_EQ(len, 1000);
  // A body over the in-memory limit.
  store.cut_after(-1);
  o = options(store.endpoint());
  // Only the last field differs from the earlier options, 4096 instead of 1<<30, and the
  // 50000-byte object is larger than it.
  const BlobHttpRequestOptions small{1024, 15, 60, 10, 4096};
  o->ctl->options = &small;
  s = bucket_get_object_to_buffer(o, "b", "k", nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(s->code, kOverMemory);
  // Nothing listening.
  int closed;
  {
    // This ObjectStoreStandin is destroyed at the end of the block, which leaves a port that was
    // bound a moment ago and now has nothing listening, so the connection fails.
    testing::ObjectStoreStandin tmp(kKeyId, kSecret);
    closed = tmp.port();
  }
  s = bucket_get_object_to_buffer(options("127.0.0.1:" + std::to_string(closed)), "b", "k", nullptr,
                                  nullptr, nullptr, nullptr);
  EXPECT_EQ(s->code, kConnectionFailed);
}

// Only the base name of the source path is kept, and trailing newlines collapse into one. A
// 6000-byte message written into a 5000-byte buffer still ends with exactly one newline at n-1,
// and the text after " f.cpp:1 " (9 characters) is at most 4091 bytes.
TEST(OssLog, LineFormat) {
  char out[5000];
  int n = blob_format_log_line(out, sizeof out, "/src/oss/blob_transport.cpp", 42, "boom\n\n\n");
  ASSERT_GT(n, 0);
  EXPECT_TRUE(has_shape(out, "[####-##-## ##:##:##.###] + blob_transport.cpp:42 boom\n")) << out;
  std::string big(6000, 'a');
  n = blob_format_log_line(out, sizeof out, "f.cpp", 1, big.c_str());
  EXPECT_EQ(std::string(out).find('\n'), static_cast<size_t>(n - 1));
  EXPECT_LE(std::string(out).size() - std::string(out).find(" f.cpp:1 ") - 9, 4091u);
}

}  // namespace
}  // namespace wf::oss

namespace wf::oss {
namespace {

// The client is started and ended twice in one process, and the process's standard error
// stays open (ending the client closed descriptor 2 before).
TEST(OssLifecycle, StartsAgainAndKeepsStandardError) {
  // Two rounds show that starting works again after an end. fcntl(2, F_GETFD) returns -1 only if
  // descriptor 2 has been closed.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(blob_http_io_initialize(), 0);
    blob_http_io_deinitialize();
    EXPECT_NE(fcntl(2, F_GETFD), -1) << round;
  }
}

}  // namespace
}  // namespace wf::oss
