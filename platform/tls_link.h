// The client side of TLS for the programs' connections to the sync service (the main
// program's two tiers and the update program's hello): a handshake over an already connected
// TCP socket that trusts the system's CAs, a CA file or one pinned certificate, and a link
// that sends and receives whole buffers through it. The bytes inside are the protocol's own,
// unchanged. TLS 1.2 and later only, no renegotiation.
//
// A certificate that does not verify ends the connection before anything of the protocol is
// sent; the result names why and tls_refusal_text says it to the user.
//
// One thread may send while another receives (the keep-alive and the reply reader, the
// update program's two threads): the link serialises its use of the TLS state and waits for
// the socket outside that lock.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace wf::platform {

// How the client trusts the server's certificate: the pin when it is set (that one
// certificate, whoever issued it), else the CA file when it is set, else the system's CAs.
struct TlsTrust {
  std::string ca_file;  // PEM file of the CAs to trust (native path)
  std::string pin;      // SHA-256 of the server's certificate (DER): 64 lowercase hex digits
};

enum TlsResult {
  kTlsOk = 0,
  kTlsHandshakeFailed = -1,  // no TLS answer: a plain server, the peer left, a time limit
  kTlsUntrusted = -2,        // the certificate does not verify (unknown issuer, self-signed,
                             // another name)
  kTlsExpired = -3,          // the certificate has expired or is not valid yet
  kTlsPinMismatch = -4,      // not the pinned certificate
  kTlsNoCaFile = -5,         // the CA file cannot be read
};

// The message that tells the user why a connection was refused (GBK), for every result but
// kTlsOk.
const char* tls_refusal_text(int result);

// A pin as written in a configuration file (hex digits, upper or lower case, optionally in
// pairs separated by ':') to the 64 lowercase digits. 0, or -1 when it is not a SHA-256.
int normalize_tls_pin(std::string_view text, std::string* pin);

// SHA-256 of a certificate given as PEM text, in 64 lowercase hex digits; empty when the text
// holds no certificate.
std::string certificate_fingerprint_pem(const std::string& pem);

class TlsLink {
 public:
  ~TlsLink();
  TlsLink(const TlsLink&) = delete;
  TlsLink& operator=(const TlsLink&) = delete;

  // kIoOk or kIoFailed (platform/io.h), like send_all: each TLS write takes at most `piece`
  // bytes. Every wait for the socket is bounded by the link's time limit.
  int send_all(const void* data, size_t n, size_t piece = SIZE_MAX);
  // Receives exactly n bytes: 0, or -1 on failure, time limit, or when the peer closes first.
  int recv_exact(void* into, size_t n);
  int fd() const { return fd_; }

 private:
  friend int tls_connect(int, const char*, const TlsTrust&, int, std::unique_ptr<TlsLink>*);
  struct State;
  TlsLink(int fd, int timeout_ms, std::unique_ptr<State> state);
  int fd_;
  int timeout_ms_;
  std::unique_ptr<State> state_;
};

// Runs the client handshake on the connected socket `fd` (which stays the caller's to close,
// after the link) and checks the server's certificate against `trust`; `host` is the name
// (or dotted IPv4 address) the certificate must carry when CAs decide. Every wait is bounded
// by timeout_ms. kTlsOk with the link in *out, or the refusal; on a refusal nothing but the
// handshake has crossed the socket.
int tls_connect(int fd, const char* host, const TlsTrust& trust, int timeout_ms,
                std::unique_ptr<TlsLink>* out);

}  // namespace wf::platform
