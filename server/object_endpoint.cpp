// The object endpoint on cpp-httplib (see object_endpoint.h).
#include "server/object_endpoint.h"

#include <httplib.h>
#include <strings.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>

#include "oss/storage_config.h"

namespace wf::server {
namespace {

// Largest object file read_object loads. The whole object is read into memory for every request,
// ranged ones included, so this bounds one request's object bytes at 512 MiB.
constexpr int64_t kMaxObject = 512ll << 20;
// Worker threads of cpp-httplib's task queue, set in the constructor. At most this many requests
// are answered at once.
constexpr size_t kHttpThreads = 4;

// Reads the whole file into *bytes. The file is opened at its end so tellg gives the size, then
// rewound. False when the file cannot be opened, is larger than kMaxObject, or yields fewer bytes
// than its size.
bool read_object(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  const std::streamoff size = in.tellg();
  if (size < 0 || size > kMaxObject) return false;
  bytes->resize(static_cast<size_t>(size));
  in.seekg(0);
  in.read(bytes->data(), size);
  return static_cast<std::streamoff>(in.gcount()) == size;
}

}  // namespace

// Copies the key id, the secret and the mainland and overseas buckets of the storage file. On a
// read failure *out is left as it was, and the message starts with the file's name.
int object_access_from_config(const std::string& oss_config, ObjectAccess* out,
                              std::string* error) {
  oss::StorageFile file;
  const int rc = oss::read_storage_file(oss_config, &file);
  if (rc != oss::kStorageConfigOk) {
    *error = oss_config + ": " + oss::storage_config_problem(rc);
    return -1;
  }
  out->key_id = file.key_id;
  out->key_secret = file.key_secret;
  out->buckets = {file.bucket_mainland, file.bucket_overseas};
  return 0;
}

ObjectEndpoint::ObjectEndpoint(Store& store, ObjectEndpointConfig config)
    : store_(store), config_(std::move(config)), http_(std::make_unique<httplib::Server>()) {
  http_->new_task_queue = [] { return new httplib::ThreadPool(kHttpThreads); };
  // The check accepts only GET and HEAD, so the library refuses any request body over 4096 bytes.
  http_->set_payload_max_length(4096);
  http_->set_read_timeout(10, 0);
  http_->set_write_timeout(30, 0);
  http_->set_keep_alive_max_count(100);
  // Every request is answered here and marked Handled, so no routes are registered and the
  // library's routing never runs. The request is copied into a plain ObjectRequest so the check
  // stays free of httplib. Only headers whose names begin with "x-oss-" (in any case) go into
  // oss_headers.
  http_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    ObjectRequest r;
    r.method = req.method;
    r.target = req.target;
    r.host = req.get_header_value("Host");
    r.date = req.get_header_value("Date");
    r.authorization = req.get_header_value("Authorization");
    r.content_md5 = req.get_header_value("Content-MD5");
    r.content_type = req.get_header_value("Content-Type");
    for (const auto& [name, value] : req.headers)
      if (name.size() > 6 && strncasecmp(name.c_str(), "x-oss-", 6) == 0)
        r.oss_headers.emplace_back(name, value);
    // This endpoint answers ranges itself (a range past the end is refused with 416); the
    // library's own range step, which would cut the reply again, gets none. The request is
    // the library's own non-const object, handed to this handler as const.
    const std::string range = req.get_header_value("Range");
    const_cast<httplib::Request&>(req).ranges.clear();
    char id[32];
    // Handlers run on several pool threads, so the counter is atomic. Each request gets a distinct
    // 16-digit uppercase hex id: the third request is "0000000000000003".
    snprintf(id, sizeof id, "%016llX", static_cast<unsigned long long>(++request_counter_));
    Reply reply = answer(r, range);
    res.status = reply.status;
    res.set_header("x-oss-request-id", id);
    if (reply.object) {
      res.set_header("Accept-Ranges", "bytes");
      if (!reply.content_range.empty()) res.set_header("Content-Range", reply.content_range);
      res.set_content(std::move(reply.body), "application/octet-stream");
    } else {
      if (!reply.content_range.empty()) res.set_header("Content-Range", reply.content_range);
      // The error document names the request; its id is known only here.
      const size_t at = reply.body.find("<RequestId></RequestId>");
      // 23 is the length of "<RequestId></RequestId>", the empty element that object_error_body
      // writes for an empty id. answer always passes an empty id, so the element is filled in
      // here.
      if (at != std::string::npos)
        reply.body.replace(at, 23, std::string("<RequestId>") + id + "</RequestId>");
      res.set_content(std::move(reply.body), "application/xml");
    }
    // Only failures are logged, with the target cut to 200 characters.
    if (!config_.quiet && reply.status >= 400)
      std::fprintf(stderr, "objects %s: %s %s -> %d\n", req.remote_addr.c_str(), req.method.c_str(),
                   req.target.substr(0, 200).c_str(), reply.status);
    return httplib::Server::HandlerResponse::Handled;
  });
}

ObjectEndpoint::~ObjectEndpoint() { stop(); }

// True when a release with exactly these three numbers is in the store's list. A transaction or
// list that fails counts as not listed, so the object is answered 404 rather than served.
bool ObjectEndpoint::listed(int major, int minor, int patch) {
  auto tx = store_.begin(Access::kRead);
  std::vector<Release> releases;
  if (!tx || tx->list_releases(&releases) != 0) return false;
  for (const Release& r : releases)
    if (r.major == major && r.minor == minor && r.patch == patch) return true;
  return false;
}

// Each step can end the reply: first the signature and name check, then release listing and the
// file read, then the range. Those middle three failures all give the same 404 NoSuchKey.
ObjectEndpoint::Reply ObjectEndpoint::answer(const ObjectRequest& request,
                                             const std::string& range) {
  Reply reply;
  // The clock is read here so that check_object_request itself never reads it.
  const ObjectCheck check =
      check_object_request(request, config_.access, static_cast<int64_t>(std::time(nullptr)));
  if (check.result != kObjectOk) {
    reply.status = check.status;
    reply.body = object_error_body(check.code, check.message, "");
    return reply;
  }
  int major = 0, minor = 0, patch = 0;
  std::string bytes;
  if (!is_release_object(check.key, &major, &minor, &patch) || !listed(major, minor, patch) ||
      !read_object(config_.objects + "/" + check.bucket + "/" + check.key, &bytes)) {
    reply.status = 404;
    reply.body =
        object_error_body("NoSuchKey", "no such release object (withdrawn or never published)", "");
    return reply;
  }
  const int64_t size = static_cast<int64_t>(bytes.size());
  int64_t first = 0, last = 0;
  // For a 100-byte object and "bytes=-10", first is 90 and last is 99. The reply is then 206 with
  // "bytes 90-99/100" and substr(90, 10).
  switch (resolve_range(range, size, &first, &last)) {
    case kRangeUnsatisfiable:
      reply.status = 416;
      reply.content_range = "bytes */" + std::to_string(size);
      reply.body =
          object_error_body("InvalidRange", "the range starts past the end of the object", "");
      return reply;
    case kRangePart:
      reply.status = 206;
      reply.content_range = "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                            std::to_string(size);
      bytes = bytes.substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1));
      break;
    // kRangeWhole: the whole object with status 200, whatever the header asked for.
    default: break;
  }
  reply.object = true;
  reply.body = std::move(bytes);
  return reply;
}

int ObjectEndpoint::listen(std::string* error) {
  if (config_.port == 0) {
    // Port 0 lets the system choose. bind_to_any_port returns the chosen port, which port() then
    // reports.
    port_ = http_->bind_to_any_port(config_.bind);
    if (port_ <= 0) {
      *error = "cannot bind the object endpoint on " + config_.bind;
      return -1;
    }
    return 0;
  }
  if (!http_->bind_to_port(config_.bind, config_.port)) {
    *error = "cannot bind the object endpoint on " + config_.bind + ":" +
             std::to_string(config_.port) + " (is the port taken?)";
    return -1;
  }
  port_ = config_.port;
  return 0;
}

// The accept loop needs listen() to have bound the port first. This call waits at most 500 × 2 ms,
// about one second, for the loop to be running, then returns either way.
void ObjectEndpoint::start() {
  thread_ = std::thread([this] { http_->listen_after_bind(); });
  // Serving starts when the accept loop runs; callers may connect right after start().
  for (int i = 0; i < 500 && !http_->is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// The destructor also runs this. A second call stops the library again and finds no thread left to
// join.
void ObjectEndpoint::stop() {
  if (http_) http_->stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace wf::server
