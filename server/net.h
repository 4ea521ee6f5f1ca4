// The server's networking: both tiers on one Asio event loop with C++20 coroutines, one
// coroutine per connection (an idle connection costs a socket, a small buffer and a timer),
// and a small thread pool for the store's blocking work, so a commit's disk flush never
// stalls the other connections. Both tiers speak TLS when a certificate is given (the bytes
// inside are the same), plain TCP otherwise.
#pragma once
#include <memory>
#include <string>

#include "server/service.h"

namespace wf::server {

struct ListenConfig {
  std::string bind = "0.0.0.0";
  int lv1_port = wire::kLv1Port;  // 0: an ephemeral port (read it back with lv1_port())
  int lv2_port = wire::kLv2Port;
  int store_threads = 4;
  // PEM files of the certificate (with its chain) and its key; both empty: plain TCP. The
  // handshake falls under the sign-in time limit of a channel not signed in.
  std::string tls_cert;
  std::string tls_key;
};

class Server {
 public:
  Server(Service& service, ListenConfig config);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Loads the TLS identity when there is one, and binds both ports. 0, or -1 with a message.
  int listen(std::string* error);
  int lv1_port() const;
  int lv2_port() const;
  // Serves until stop(). start() serves on a thread of its own instead.
  void run();
  void start();
  // Stops serving and closes every connection (any thread).
  void stop();

  // Open connections right now (tests).
  int connections() const;

  // What the connections hold right now (tests and benchmarks; any thread).
  struct Load {
    int connections = 0;
    int unsigned_connections = 0;       // not signed in (every first-tier connection)
    int64_t unsigned_buffer_bytes = 0;  // read buffers of those, in all
    int64_t unsigned_buffer_peak = 0;   // the largest one such buffer has ever been
    int64_t evictions = 0;              // idle connections closed to make room for newer ones
    int64_t tls_failures = 0;           // TLS handshakes that failed or timed out
  };
  Load load() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace wf::server
