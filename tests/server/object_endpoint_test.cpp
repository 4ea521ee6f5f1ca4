// The object endpoint: the pure request check (bucket, release object names, the signature of
// the object-storage protocol, the date window), the byte ranges, and the endpoint itself on
// loopback answering signed requests with listed releases' objects and everything else with
// the protocol's error documents. Signatures are made with the object-store stand-in's own
// HMAC (tests/oss), independent of the code under test.
#include <gtest/gtest.h>
#include <httplib.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "server/admin.h"
#include "server/object_endpoint.h"
#include "server/object_request.h"
#include "tests/oss/object_store_standin.h"

namespace wf::server {
namespace {

// The key id and secret must match what access() hands to the check, and signed_request signs with
// kSecret by default; changing one without the other turns every good case into a signature or key
// failure.
constexpr char kKeyId[] = "LTAI5tQ9wRf3Km2x";
constexpr char kSecret[] = "Zq8vN2pL6tYc1mB4xK7dR9sF3hJ5gW";
constexpr char kBucket[] = "vuzede-da-1";

// Formats t in UTC (gmtime_r, so the local time zone plays no part) as the HTTP date text the
// check parses; for example, t = 0 gives "Thu, 01 Jan 1970 00:00:00 GMT".
std::string http_date(time_t t) {
  char text[64];
  std::tm g{};
  gmtime_r(&t, &g);
  strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &g);
  return text;
}

// Both buckets are configured, so a request naming any other bucket gets kObjectNoBucket before
// its key is looked at.
ObjectAccess access() {
  ObjectAccess a;
  a.key_id = kKeyId;
  a.key_secret = kSecret;
  a.buckets = {"vantorel-update-1", kBucket};
  return a;
}

// A request for resource "/bucket/key" signed as the update program signs it.
ObjectRequest signed_request(const std::string& target, const std::string& resource, time_t when,
                             const char* secret = kSecret, const char* method = "GET") {
  ObjectRequest r;
  r.method = method;
  r.target = target;
  r.host = "127.0.0.1:9920";
  r.date = http_date(when);
  // The string to sign is the method, two empty header fields, the date, then the resource. The
  // resource is passed apart from the target, so a case can sign one path and ask for another.
  const std::string to_sign = r.method + "\n\n\n" + r.date + "\n" + resource;
  // The header reads "OSS " then the key id, a colon and the signature. That four-character prefix
  // is why other_id overwrites characters 4 to 7, the start of the key id.
  r.authorization =
      std::string("OSS ") + kKeyId + ":" + oss::testing::expected_signature(secret, to_sign);
  return r;
}

TEST(ObjectRequestCheck, SignedRequestsForReleaseObjectsOnly) {
  // A fixed clock is handed to the check, so the date window is tested without the wall clock;
  // "too old" is signed 3600 seconds before it.
  const time_t now = 1800000000;
  struct Case {
    const char* name;
    ObjectRequest request;
    int result;
    const char* key;
  };
  ObjectRequest unsigned_request =
      signed_request("/vuzede-da-1/1/2.0.BIN", "/vuzede-da-1/1/2.0.BIN", now);
  // Clearing only the authorization leaves a valid date, so the result is kObjectUnsigned and not
  // a date error.
  unsigned_request.authorization.clear();
  ObjectRequest other_id = signed_request("/vuzede-da-1/1/2.0.BIN", "/vuzede-da-1/1/2.0.BIN", now);
  other_id.authorization.replace(4, 4, "XXXX");
  ObjectRequest post = signed_request("/vuzede-da-1/1/2.0.BIN", "/vuzede-da-1/1/2.0.BIN", now);
  post.method = "POST";
  // The Host names the bucket and the target holds only the key, yet the signature covers
  // "/vuzede-da-1/1/2.0.BIN". The check must rebuild the bucket-qualified resource for this case
  // to pass.
  ObjectRequest virtual_host = signed_request("/1/2.0.BIN", "/vuzede-da-1/1/2.0.BIN", now);
  virtual_host.host = "vuzede-da-1.objects.example.com";
  ObjectRequest no_date = signed_request("/vuzede-da-1/1/2.0.BIN", "/vuzede-da-1/1/2.0.BIN", now);
  // A date that cannot be parsed counts as unsigned, not as skewed.
  no_date.date = "yesterday";
  const std::vector<Case> cases = {
      {"image", signed_request("/vuzede-da-1/1/2.0.BIN", "/vuzede-da-1/1/2.0.BIN", now), kObjectOk,
       "1/2.0.BIN"},
      {"signature", signed_request("/vuzede-da-1/1/2.0.BIN.sig", "/vuzede-da-1/1/2.0.BIN.sig", now),
       kObjectOk, "1/2.0.BIN.sig"},
      {"escaped but the same",
       signed_request("/vuzede-da-1/1/2%2E0.BIN", "/vuzede-da-1/1/2.0.BIN", now), kObjectOk,
       "1/2.0.BIN"},
      {"virtual host", virtual_host, kObjectOk, "1/2.0.BIN"},
      {"unsigned", unsigned_request, kObjectUnsigned, ""},
      {"wrong secret",
       signed_request("/vuzede-da-1/1/2.0.BIN", "/vuzede-da-1/1/2.0.BIN", now, "other"),
       kObjectBadSignature, ""},
      {"signed for another object",
       signed_request("/vuzede-da-1/1/3.0.BIN", "/vuzede-da-1/1/2.0.BIN", now), kObjectBadSignature,
       ""},
      {"unknown key id", other_id, kObjectUnknownKey, ""},
      {"too old", signed_request("/vuzede-da-1/1/2.0.BIN", "/vuzede-da-1/1/2.0.BIN", now - 3600),
       kObjectSkewed, ""},
      {"no date", no_date, kObjectUnsigned, ""},
      {"post", post, kObjectBadMethod, ""},
      {"other bucket", signed_request("/secrets/1/2.0.BIN", "/secrets/1/2.0.BIN", now),
       kObjectNoBucket, ""},
      {"climbs out", signed_request("/vuzede-da-1/../server.db", "/vuzede-da-1/../server.db", now),
       kObjectNotAllowed, ""},
      {"escaped climb",
       signed_request("/vuzede-da-1/%2E%2E/%2E%2E/etc/passwd", "/vuzede-da-1/../../etc/passwd",
                      now),
       kObjectNotAllowed, ""},
      {"not a release object",
       signed_request("/vuzede-da-1/notes.txt", "/vuzede-da-1/notes.txt", now), kObjectNotAllowed,
       ""},
      {"bucket root", signed_request("/vuzede-da-1/", "/vuzede-da-1/", now), kObjectNotAllowed, ""},
      {"query", signed_request("/vuzede-da-1/1/2.0.BIN?acl", "/vuzede-da-1/1/2.0.BIN?acl", now),
       kObjectBadRequest, ""},
      {"broken escape", signed_request("/vuzede-da-1/1/2.0.BIN%2", "/vuzede-da-1/1/2.0.BIN", now),
       kObjectBadRequest, ""},
      {"nul byte", signed_request("/vuzede-da-1/1/2.0.BIN%00", "/vuzede-da-1/1/2.0.BIN", now),
       kObjectBadRequest, ""},
  };
  // Every case also checks the key: failures must leave it empty, and successes must give the key
  // decoded and without the bucket.
  for (const Case& c : cases) {
    const ObjectCheck check = check_object_request(c.request, access(), now);
    EXPECT_EQ(check.result, c.result) << c.name;
    EXPECT_EQ(check.key, c.key) << c.name;
    // Every refusal needs a status of 400 or more and a non-empty code, since the endpoint's error
    // document is built from them.
    if (c.result != kObjectOk) {
      EXPECT_GE(check.status, 400) << c.name;
      EXPECT_STRNE(check.code, "") << c.name;
    }
  }
}

// "bytes=-10" on 100 bytes is a suffix giving 90..99, and "bytes=90-500" is clamped to 99. A
// reversed, multi-part, non-byte or overflowing range falls back to the whole object. Only a start
// at or past the end, or a zero suffix, is unsatisfiable.
TEST(ObjectRequestCheck, RangesInsideTheObjectOnly) {
  struct Case {
    const char* header;
    int64_t size;
    int result;
    int64_t first, last;
  } cases[] = {
      {"", 100, kRangeWhole, 0, 0},
      {"bytes=0-9", 100, kRangePart, 0, 9},
      {"bytes=90-", 100, kRangePart, 90, 99},
      {"bytes=90-500", 100, kRangePart, 90, 99},
      {"bytes=-10", 100, kRangePart, 90, 99},
      {"bytes=-1000", 100, kRangePart, 0, 99},
      {"bytes=100-", 100, kRangeUnsatisfiable, 0, 0},
      {"bytes=5000-6000", 100, kRangeUnsatisfiable, 0, 0},
      {"bytes=-0", 100, kRangeUnsatisfiable, 0, 0},
      {"bytes=0-", 0, kRangeUnsatisfiable, 0, 0},
      {"bytes=9-3", 100, kRangeWhole, 0, 0},
      {"bytes=0-1,5-6", 100, kRangeWhole, 0, 0},
      {"items=0-9", 100, kRangeWhole, 0, 0},
      {"bytes=x-9", 100, kRangeWhole, 0, 0},
      {"bytes=99999999999999999999-", 100, kRangeWhole, 0, 0},
  };
  for (const auto& c : cases) {
    // Starting at zero lets the cases that expect 0,0 pass whether resolve_range writes zeros or
    // leaves the outputs alone.
    int64_t first = 0, last = 0;
    EXPECT_EQ(resolve_range(c.header, c.size, &first, &last), c.result) << c.header;
    EXPECT_EQ(first, c.first) << c.header;
    EXPECT_EQ(last, c.last) << c.header;
  }
}

// The endpoint on loopback with a listed release, its objects in a folder.
class ObjectEndpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is named by process id so parallel test processes do not share it; remove_all
    // clears anything left from an earlier run.
    folder_ = std::filesystem::temp_directory_path() / ("wf-objects-" + std::to_string(getpid()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_ / kBucket / "1");
    // image_ is 26 bytes, matching the "26" given to add-release and the Content-Length the HEAD
    // case expects.
    std::ofstream(folder_ / kBucket / "1" / "2.0.BIN", std::ios::binary) << image_;
    std::ofstream(folder_ / kBucket / "1" / "2.0.BIN.sig", std::ios::binary) << "signature";
    // This file exists on disk but no release lists it, so the endpoint must refuse by listing,
    // not by whether the file exists.
    std::ofstream(folder_ / kBucket / "1" / "3.0.BIN", std::ios::binary) << "not listed";
    // This file lies outside the bucket's folder; every refusal case checks that its text never
    // appears in the body.
    std::ofstream(folder_ / "secret.txt") << "never served";
    std::string error;
    store_ = open_memory_store(&error);
    ASSERT_NE(store_, nullptr) << error;
    FILE* sink = fopen("/dev/null", "w");
    // "init" must run before "add-release"; the admin output goes to /dev/null.
    ASSERT_EQ(run_admin(*store_, "init", {}, sink), 0);
    ASSERT_EQ(run_admin(*store_, "add-release", {"1.2.0", "1/2.0.BIN", "26"}, sink), 0);
    fclose(sink);
    ObjectEndpointConfig config;
    config.bind = "127.0.0.1";
    // Port 0 lets the system choose; the requests read the real port back through
    // endpoint_->port().
    config.port = 0;
    config.objects = folder_.string();
    config.access = access();
    config.quiet = true;
    endpoint_ = std::make_unique<ObjectEndpoint>(*store_, config);
    ASSERT_EQ(endpoint_->listen(&error), 0) << error;
    endpoint_->start();
  }
  void TearDown() override {
    endpoint_->stop();
    std::filesystem::remove_all(folder_);
  }
  // Signs with the current wall clock, because the running endpoint checks the date against real
  // time. Extra headers such as Range are added unsigned, since the string to sign does not
  // include them.
  httplib::Result get(const std::string& target, const std::string& resource,
                      httplib::Headers extra = {}, const char* secret = kSecret,
                      const char* method = "GET") {
    const ObjectRequest r = signed_request(target, resource, time(nullptr), secret, method);
    httplib::Headers headers = {{"Date", r.date}, {"Authorization", r.authorization}};
    for (const auto& h : extra) headers.insert(h);
    httplib::Client client("127.0.0.1", endpoint_->port());
    // Only HEAD and DELETE are sent as such; any other method is signed as given but sent as GET.
    if (std::string(method) == "HEAD") return client.Head(target, headers);
    if (std::string(method) == "DELETE") return client.Delete(target, headers);
    return client.Get(target, headers);
  }
  const std::string image_ = "abcdefghijklmnopqrstuvwxyz";
  std::filesystem::path folder_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<ObjectEndpoint> endpoint_;
};

TEST_F(ObjectEndpointTest, ServesListedObjectsAndRefusesEverythingElse) {
  auto ok = get("/vuzede-da-1/1/2.0.BIN", "/vuzede-da-1/1/2.0.BIN");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, image_);
  EXPECT_FALSE(ok->get_header_value("x-oss-request-id").empty());
  // The range 2-5 is inclusive, so it returns bytes 2 to 5 of the alphabet, "cdef". Content-Range
  // reports the object's full size of 26.
  auto part = get("/vuzede-da-1/1/2.0.BIN", "/vuzede-da-1/1/2.0.BIN", {{"Range", "bytes=2-5"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, "cdef");
  EXPECT_EQ(part->get_header_value("Content-Range"), "bytes 2-5/26");
  auto head = get("/vuzede-da-1/1/2.0.BIN", "/vuzede-da-1/1/2.0.BIN", {}, kSecret, "HEAD");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->get_header_value("Content-Length"), "26");

  struct Case {
    const char* name;
    httplib::Result reply;
    int status;
    const char* code;
  };
  // Each request runs while the array is built, before the loop checks any of them.
  Case cases[] = {
      {"past the end",
       get("/vuzede-da-1/1/2.0.BIN", "/vuzede-da-1/1/2.0.BIN", {{"Range", "bytes=26-"}}), 416,
       "InvalidRange"},
      {"wrong secret", get("/vuzede-da-1/1/2.0.BIN", "/vuzede-da-1/1/2.0.BIN", {}, "bad"), 403,
       "SignatureDoesNotMatch"},
      {"unsigned", httplib::Client("127.0.0.1", endpoint_->port()).Get("/vuzede-da-1/1/2.0.BIN"),
       403, "AccessDenied"},
      {"not listed", get("/vuzede-da-1/1/3.0.BIN", "/vuzede-da-1/1/3.0.BIN"), 404, "NoSuchKey"},
      {"outside the bucket", get("/vuzede-da-1/../secret.txt", "/vuzede-da-1/../secret.txt"), 403,
       "AccessDenied"},
      {"other bucket", get("/secret.txt", "/secret.txt"), 404, "NoSuchBucket"},
      {"delete", get("/vuzede-da-1/1/2.0.BIN", "/vuzede-da-1/1/2.0.BIN", {}, kSecret, "DELETE"),
       405, "MethodNotAllowed"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.reply) << c.name;
    EXPECT_EQ(c.reply->status, c.status) << c.name;
    EXPECT_NE(c.reply->body.find(std::string("<Code>") + c.code + "</Code>"), std::string::npos)
        << c.name << ": " << c.reply->body;
    // The text of the file outside the bucket must never appear in any refusal's body.
    EXPECT_EQ(c.reply->body.find("never served"), std::string::npos) << c.name;
  }
  // A withdrawn release is no longer served.
  FILE* sink = fopen("/dev/null", "w");
  // Removing the release withdraws its object: the file stays on disk, yet the next request gets
  // 404.
  ASSERT_EQ(run_admin(*store_, "remove-release", {"1.2.0"}, sink), 0);
  fclose(sink);
  auto withdrawn = get("/vuzede-da-1/1/2.0.BIN", "/vuzede-da-1/1/2.0.BIN");
  ASSERT_TRUE(withdrawn);
  EXPECT_EQ(withdrawn->status, 404);
}

}  // namespace
}  // namespace wf::server
