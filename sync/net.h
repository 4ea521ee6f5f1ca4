// The byte-stream layer of the sync client: plain TCP sockets over IPv4 with the send-all
// and receive-exactly loops that move at most 4096 bytes per call, bounded waits for connect
// and receive (a timeout is a failure like any other), and TCP_NODELAY on every connection
// (requests are small and answered at once). TLS goes on top of these sockets (client.cpp,
// platform/tls_link.h).
//
// A byte source abstracts "receive exactly n bytes" so that the reply readers (replies.h)
// run on a socket in the program and on plain memory in the fuzz target.
#pragma once
#include <cstddef>
#include <cstdint>

namespace wf::sync {

// Time limits of the connection layer, and the waits of the sync threads. Tests shorten them.
struct SyncTiming {
  int connect_ms = 10000;      // TCP connect
  int receive_ms = 60000;      // each receive call (and each send call)
  int keepalive_ms = 5000;     // keep-alive period of the sync channel
  int status_ms = 2000;        // the status line stays visible this long after a sync thread
  int signin_check_ms = 1000;  // background check after a sign-in from stored credentials
};
void set_sync_timing(const SyncTiming& timing);
SyncTiming sync_timing();

// Receives exactly n bytes in pieces of at most 4096. 0, or -1 on failure, timeout or when
// the peer closes first (also fd < 0).
int recv_exact(int fd, void* buffer, size_t n);

// Dotted IPv4 text to a network-order address, without any name lookup. 0 or -1.
int parse_ipv4(const char* text, uint32_t* address);
// A host name (or dotted text) to its first IPv4 address. 0 or -1.
int resolve_ipv4(const char* host, uint32_t* address);

// Connect results.
inline constexpr int kConnectNoSocket = -2;
inline constexpr int kConnectFailed = -3;
// Creates a TCP socket and connects it to address:port within the connect limit, sets
// TCP_NODELAY and the receive/send limits. Returns the socket (>= 0), kConnectNoSocket or
// kConnectFailed (the socket is closed then).
int connect_ipv4(uint32_t address, int port);
// Closes a socket (after shutting it down); fd < 0 does nothing.
void close_socket(int fd);

// "Receive exactly n bytes": 0 or -1.
struct ByteSource {
  int (*read)(void* context, void* into, size_t n);
  void* context;
  int get(void* into, size_t n) const { return read(context, into, n); }
};
// A source that reads a socket with recv_exact; context is the fd as intptr_t.
ByteSource socket_source(int fd);
// A source over memory (tests, fuzzing): reads fail once the bytes run out.
struct MemoryCursor {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
};
ByteSource memory_source(MemoryCursor* cursor);

}  // namespace wf::sync
