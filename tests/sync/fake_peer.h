// A scripted peer for the sync client tests: a listener on 127.0.0.1 with an ephemeral port
// that runs a script on each connection it accepts, one connection at a time. The script
// reads what the client sent and replies with bytes the test chooses (well-formed, short,
// oversized or hostile); when it returns, the connection is closed.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace wf::sync::testing {

class PeerConn {
 public:
  explicit PeerConn(int fd) : fd_(fd) {}
  // Reads exactly n bytes within the wait limit. false on timeout or close.
  bool read(void* into, size_t n);
  template <class T>
  T get() {
    T v{};
    ok_ = read(&v, sizeof v) && ok_;
    return v;
  }
  // The next command code, skipping keep-alives (counted in keepalives()).
  uint16_t code();
  int keepalives() const { return keepalives_; }
  // Everything the client sends until it closes or, once bytes came, `quiet_ms` pass
  // without more.
  std::vector<uint8_t> rest(int quiet_ms = 50);
  // True when the client closes the connection within wait_ms.
  bool client_closed(int wait_ms = 2000);
  void write(const void* bytes, size_t n);
  template <class T>
  void put(const T& v) {
    write(&v, sizeof v);
  }
  void put_bytes(const std::vector<uint8_t>& v) { write(v.data(), v.size()); }
  bool ok() const { return ok_; }  // every get() so far succeeded
  int fd() const { return fd_; }

 private:
  int fd_;
  int keepalives_ = 0;
  bool ok_ = true;
};

class FakePeer {
 public:
  using Script = std::function<void(PeerConn&)>;
  explicit FakePeer(Script script = nullptr);
  ~FakePeer();
  void set_script(Script script);
  int port() const { return port_; }
  int accepted() const { return accepted_.load(); }
  // Waits until n scripts have finished. false after wait_ms.
  bool wait_finished(int n, int wait_ms = 3000);

 private:
  void loop();

  int listener_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::mutex lock_;
  std::condition_variable done_;
  int finished_ = 0;
  Script script_;
  std::thread thread_;
};

// A loopback port with nothing listening on it.
int closed_port();

}  // namespace wf::sync::testing
