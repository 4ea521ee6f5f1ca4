// The server's object endpoint: serves the release objects that publish-release wrote
// (<objects>/<bucket>/<major>/<minor>.<patch>.BIN and its ".sig") over HTTP to the update
// program, so a self-hosted deployment needs no other object store. Every request must carry
// the object-storage protocol's signature made with the access key of the shared "oss.cfg"
// (object_request.h); only objects of listed releases are served (a withdrawn release is
// answered 404); single byte ranges are answered 206, ranges past the end 416; failures
// carry the protocol's XML error document. HTTP itself is cpp-httplib's.
#pragma once
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "server/object_request.h"
#include "server/storage.h"

namespace httplib {
class Server;
}

namespace wf::server {

inline constexpr int kDefaultObjectPort = 9920;

struct ObjectEndpointConfig {
  std::string bind = "0.0.0.0";
  int port = kDefaultObjectPort;  // 0: any free port
  std::string objects;            // the folder publish-release writes into
  ObjectAccess access;
  bool quiet = false;
};

// The access key and both buckets of an "oss.cfg". 0, or -1 with a message in *error.
int object_access_from_config(const std::string& oss_config, ObjectAccess* out, std::string* error);

class ObjectEndpoint {
 public:
  ObjectEndpoint(Store& store, ObjectEndpointConfig config);
  ~ObjectEndpoint();
  ObjectEndpoint(const ObjectEndpoint&) = delete;
  ObjectEndpoint& operator=(const ObjectEndpoint&) = delete;

  // Binds the port. 0, or -1 with a message in *error.
  int listen(std::string* error);
  int port() const { return port_; }
  // Serves on a thread of its own until stop().
  void start();
  void stop();

 private:
  struct Reply {
    int status = 200;
    std::string body;
    std::string content_range;
    bool object = false;  // the body is an object's bytes, not an error document
  };
  Reply answer(const ObjectRequest& request, const std::string& range);
  bool listed(int major, int minor, int patch);

  Store& store_;
  ObjectEndpointConfig config_;
  std::unique_ptr<httplib::Server> http_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<uint64_t> request_counter_{0};
};

}  // namespace wf::server
