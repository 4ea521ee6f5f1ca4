// A stand-in for the object-storage service, inside the test process on 127.0.0.1 with an
// ephemeral port. It checks every request's "Authorization" header against its own
// computation of the header signature (OpenSSL's HMAC, independent of the client's code),
// answers a bad signature with 403 and an Error document, a missing object with 404 and an
// empty body, and serves objects from memory or from a folder (<folder>/<bucket>/<key>).
// A reply can stall after some bytes or be cut short.
#pragma once
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace wf::oss::testing {

struct SeenRequest {
  std::string method;
  std::string target;                          // as sent, escaped
  std::map<std::string, std::string> headers;  // names in lower case
  std::string string_to_sign;                  // as the stand-in computed it
  bool signature_ok = false;
};

class ObjectStoreStandin {
 public:
  ObjectStoreStandin(std::string key_id, std::string secret);
  ~ObjectStoreStandin();

  int port() const { return port_; }
  std::string endpoint() const;  // "127.0.0.1:<port>" (path-style requests)

  void put(const std::string& bucket, const std::string& key, const std::string& bytes);
  void serve_folder(const std::string& folder);  // objects also from <folder>/<bucket>/<key>
  // The next replies send headers and `after` body bytes, then stall until the stand-in
  // stops (stall) or close the connection (cut). -1 turns it off.
  void stall_after(long after) { stall_after_ = after; }
  void cut_after(long after) { cut_after_ = after; }
  void set_status_body(int status, const std::string& body);  // fixed reply for every request
  // Later replies announce a Content-Length of the body's size + delta (a negative delta: a
  // body longer than announced) and carry one more header line ("Location: ...").
  void set_length_delta(long delta) { length_delta_ = delta; }
  void set_extra_header(const std::string& line);

  SeenRequest last() const;
  int requests() const { return requests_.load(); }

 private:
  void accept_loop();
  void serve(int fd);
  bool find_object(const std::string& path, std::string* bytes);

  std::string key_id_;
  std::string secret_;
  int listener_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
  std::atomic<long> stall_after_{-1};
  std::atomic<long> cut_after_{-1};
  std::atomic<long> length_delta_{0};
  std::string extra_header_;
  mutable std::mutex lock_;
  std::map<std::string, std::string> objects_;  // "/bucket/key" -> bytes
  std::string folder_;
  int fixed_status_ = 0;
  std::string fixed_body_;
  SeenRequest last_;
  std::thread acceptor_;
};

// The signature the service expects for this string to sign (Base64 HMAC-SHA1).
std::string expected_signature(const std::string& secret, const std::string& string_to_sign);

}  // namespace wf::oss::testing
