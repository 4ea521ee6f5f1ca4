// The scripted peer of the sync client tests (see fake_peer.h).
#include "tests/sync/fake_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "sync/wire.h"

namespace wf::sync::testing {
namespace {

// Wait limit for each blocking step of read() and for the first bytes of rest(); a client that
// stays silent this long makes read() fail.
constexpr int kWaitMs = 3000;

int listen_loopback(int* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(fd, 8);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

// True only when poll reports the descriptor ready. A timeout gives 0 and an error gives -1, so
// both return false. End of stream also counts as readable.
bool wait_readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) == 1;
}

}  // namespace

bool PeerConn::read(void* into, size_t n) {
  auto* p = static_cast<uint8_t*>(into);
  size_t got = 0;
  // recv may return fewer bytes than asked for, so this loops until all n have arrived. Each chunk
  // gets its own kWaitMs wait, so a slow trickle can take longer than kWaitMs in total.
  while (got < n) {
    if (!wait_readable(fd_, kWaitMs)) return false;
    const ssize_t r = ::recv(fd_, p + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

uint16_t PeerConn::code() {
  for (;;) {
    const uint16_t c = get<uint16_t>();
    // Once ok_ is false, get() keeps returning a zeroed value, so this returns at once instead of
    // looping forever.
    if (!ok_ || c != wire::cmd::sync_keepAlive) return c;
    ++keepalives_;
  }
}

std::vector<uint8_t> PeerConn::rest(int quiet_ms) {
  std::vector<uint8_t> all;
  uint8_t buf[4096];
  // The first wait is the long kWaitMs so that a slow client is still heard; after bytes arrive,
  // quiet_ms of silence ends the collection.
  while (wait_readable(fd_, all.empty() ? kWaitMs : quiet_ms)) {
    const ssize_t r = ::recv(fd_, buf, sizeof buf, 0);
    if (r <= 0) break;
    all.insert(all.end(), buf, buf + r);
  }
  return all;
}

bool PeerConn::client_closed(int wait_ms) {
  uint8_t buf[256];
  for (;;) {
    // Incoming data is dropped and the wait starts over, so false means a full wait_ms passed with
    // nothing readable.
    if (!wait_readable(fd_, wait_ms)) return false;
    const ssize_t r = ::recv(fd_, buf, sizeof buf, 0);
    if (r <= 0) return true;
  }
}

void PeerConn::write(const void* bytes, size_t n) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  size_t sent = 0;
  while (sent < n) {
    // MSG_NOSIGNAL keeps a send to a client that has already closed from raising SIGPIPE; the
    // failed send just ends the write.
    const ssize_t r = ::send(fd_, p + sent, n - sent, MSG_NOSIGNAL);
    if (r <= 0) return;
    sent += static_cast<size_t>(r);
  }
}

FakePeer::FakePeer(Script script) : script_(std::move(script)) {
  listener_ = listen_loopback(&port_);
  if (::pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
  thread_ = std::thread([this] { loop(); });
}

FakePeer::~FakePeer() {
  // The loop checks stopping_ only between connections, so a script that is running finishes
  // before join returns.
  stopping_ = true;
  if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
  thread_.join();
  ::close(listener_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void FakePeer::set_script(Script script) {
  std::lock_guard<std::mutex> hold(lock_);
  script_ = std::move(script);
}

bool FakePeer::wait_finished(int n, int wait_ms) {
  std::unique_lock<std::mutex> hold(lock_);
  return done_.wait_for(hold, std::chrono::milliseconds(wait_ms), [&] { return finished_ >= n; });
}

void FakePeer::loop() {
  while (!stopping_) {
    pollfd p[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    // poll has no timeout. A wake byte or a failed poll goes back to the stopping_ check without
    // accepting.
    if (::poll(p, 2, -1) <= 0 || (p[1].revents & POLLIN)) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++accepted_;
    Script script;
    {
      std::lock_guard<std::mutex> hold(lock_);
      // The script is copied under the lock, so set_script only affects connections accepted after
      // it runs.
      script = script_;
    }
    PeerConn conn(fd);
    if (script) script(conn);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    std::lock_guard<std::mutex> hold(lock_);
    // Counted after the close, so a caller of wait_finished sees the connection already shut.
    ++finished_;
    done_.notify_all();
  }
}

// Binds and then closes at once, so the port was free a moment ago and connecting to it is refused
// while nothing else takes it.
int closed_port() {
  int port = 0;
  const int fd = listen_loopback(&port);
  ::close(fd);
  return port;
}

}  // namespace wf::sync::testing
