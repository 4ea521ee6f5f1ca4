// The server's TLS identity: the certificate and key it serves both tiers with. Given on the
// command line (--tls-cert, --tls-key), or made once in the data folder: a self-signed
// certificate whose SHA-256 fingerprint the server prints at every start and keeps in
// DATA/tls-fingerprint, so that clients can pin it (server.cfg "tls_pin") and scripts can
// read it. The certificate maker also serves tests that need other certificates (a CA and
// the certificates it signs, expired ones).
#pragma once
#include <openssl/types.h>

#include <string>

namespace wf::server {

inline constexpr char kTlsCertFile[] = "tls-cert.pem";
inline constexpr char kTlsKeyFile[] = "tls-key.pem";
inline constexpr char kTlsFingerprintFile[] = "tls-fingerprint";
inline constexpr int kSelfSignedDays = 3650;

// A certificate to make: valid from `from_days` to `to_days` (days from now, negative in the
// past), for CN `name` with the subject alternative names DNS:localhost and IP:127.0.0.1, a
// CA certificate when `ca`. Signed by the issuer (PEM) when given, else by its own key.
struct CertificateRequest {
  std::string name = "Wrenfield sync server";
  int from_days = -1;
  int to_days = kSelfSignedDays;
  bool ca = false;
  std::string issuer_cert_pem;
  std::string issuer_key_pem;
};

// A fresh P-256 key and its certificate, both PEM. 0, or -1 with a message.
int make_certificate(const CertificateRequest& request, std::string* cert_pem, std::string* key_pem,
                     std::string* error);

// The data folder's certificate and key, made on the first call (key file mode 0600). Their
// paths in *cert_file and *key_file. 0, or -1 with a message.
int data_folder_identity(const std::string& data_dir, std::string* cert_file, std::string* key_file,
                         std::string* error);

// The server's TLS rules on a context: TLS 1.2 and later, no renegotiation, no compression, no
// session tickets, record buffers released while a connection is idle, a short limit on the
// certificate chain a peer may send, no client certificates asked for.
void apply_server_tls_rules(SSL_CTX* ctx);

// The SHA-256 fingerprint of a PEM certificate file (64 lowercase hex digits); empty when it
// cannot be read.
std::string certificate_file_fingerprint(const std::string& cert_file);

}  // namespace wf::server
