// TCP over IPv4 for the sync client: connect with a time limit, send-all and receive-exactly
// in pieces of 4096 bytes, and the byte sources the reply readers use.
#include "sync/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "sync/wire.h"

namespace wf::sync {
namespace {

// Connects the sync client to IPv4 hosts over TCP and moves bytes over those connections.
// connect_ipv4 copies the current limits from the shared timing block under its lock. It connects
// in non-blocking mode so that poll can bound the wait, then restores blocking mode and sets the
// receive and send timeouts on the socket. recv_exact fills the buffer piece by piece, and
// move_piece finishes each piece, retrying after signals. socket_source and memory_source put
// recv_exact or a memory cursor behind one read function, so reply readers never know which one
// they read.
std::mutex g_timing_lock;
SyncTiming g_timing;

// Splits milliseconds into the timeval fields: 2500 gives tv_sec 2 and tv_usec 500000. The
// setsockopt result is not checked.
void set_io_limit(int fd, int option, int ms) {
  timeval tv{};
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

// Repeats one call on a piece until it is done. false on a failed call or when the peer
// closed (a call that moves nothing).
template <class Call>
bool move_piece(Call call, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = call(done, n - done);
    if (r < 0 && errno == EINTR) continue;  // a signal, not a failure of the connection
    // A result of 0 means the peer closed the connection, so it fails the piece like an error.
    if (r <= 0) return false;
    done += static_cast<size_t>(r);
  }
  return true;
}

int read_socket(void* context, void* into, size_t n) {
  // The fd travels packed into the context pointer by socket_source and is unpacked here.
  return recv_exact(static_cast<int>(reinterpret_cast<intptr_t>(context)), into, n);
}

int read_memory(void* context, void* into, size_t n) {
  auto* c = static_cast<MemoryCursor*>(context);
  // Comparing n with the bytes left avoids overflow in pos + n. With size 10, pos 8 and n 4, 4 > 2
  // fails, and the cursor moves to the end so that every later read of one byte or more fails too.
  if (n > c->size - c->pos) {
    c->pos = c->size;
    return -1;
  }
  if (n) std::memcpy(into, c->data + c->pos, n);
  c->pos += n;
  return 0;
}

}  // namespace

void set_sync_timing(const SyncTiming& timing) {
  std::lock_guard<std::mutex> hold(g_timing_lock);
  g_timing = timing;
}

// Returns a copy, so one connect keeps the same limits even if a test changes them midway.
SyncTiming sync_timing() {
  std::lock_guard<std::mutex> hold(g_timing_lock);
  return g_timing;
}

int recv_exact(int fd, void* buffer, size_t n) {
  if (fd < 0) return -1;
  auto* p = static_cast<uint8_t*>(buffer);
  // With n = 10000 and 4096-byte pieces, the pieces are 4096, 4096 and 1808 bytes.
  for (size_t at = 0; at < n; at += wire::kPieceSize) {
    const size_t piece = std::min(wire::kPieceSize, n - at);
    auto call = [&](size_t off, size_t left) { return ::recv(fd, p + at + off, left, 0); };
    if (!move_piece(call, piece)) return -1;
  }
  return 0;
}

int parse_ipv4(const char* text, uint32_t* address) {
  in_addr a{};
  if (!text || inet_pton(AF_INET, text, &a) != 1) return -1;
  *address = a.s_addr;
  return 0;
}

int resolve_ipv4(const char* host, uint32_t* address) {
  if (!host || !*host) return -1;
  // Dotted text needs no name lookup.
  if (parse_ipv4(host, address) == 0) return 0;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &list) != 0 || !list) return -1;
  int result = -1;
  // The first AF_INET entry wins.
  for (addrinfo* i = list; i; i = i->ai_next) {
    if (i->ai_family == AF_INET && i->ai_addr) {
      *address = reinterpret_cast<sockaddr_in*>(i->ai_addr)->sin_addr.s_addr;
      result = 0;
      break;
    }
  }
  freeaddrinfo(list);
  return result;
}

int connect_ipv4(uint32_t address, int port) {
  const SyncTiming timing = sync_timing();
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kConnectNoSocket;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = address;
  // Non-blocking connect, so that the attempt is bounded by the connect limit.
  const int flags = fcntl(fd, F_GETFL, 0);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int r = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
  // EINPROGRESS means the connect is still under way: poll waits up to connect_ms for the socket
  // to become writable, and SO_ERROR then tells whether it succeeded. A poll timeout leaves r
  // nonzero, so the socket is closed and kConnectFailed is returned.
  if (r != 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int ready;
    do {
      ready = poll(&p, 1, timing.connect_ms);
    } while (ready < 0 && errno == EINTR);
    int err = 0;
    socklen_t len = sizeof err;
    if (ready == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) r = 0;
  }
  if (r != 0) {
    ::close(fd);
    return kConnectFailed;
  }
  // Restores the original flags, so later recv and send calls block, bounded by the limits set
  // below.
  fcntl(fd, F_SETFL, flags);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  set_io_limit(fd, SO_RCVTIMEO, timing.receive_ms);
  set_io_limit(fd, SO_SNDTIMEO, timing.receive_ms);
  return fd;
}

void close_socket(int fd) {
  if (fd < 0) return;
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

ByteSource socket_source(int fd) {
  return ByteSource{read_socket, reinterpret_cast<void*>(static_cast<intptr_t>(fd))};
}

ByteSource memory_source(MemoryCursor* cursor) { return ByteSource{read_memory, cursor}; }

}  // namespace wf::sync
