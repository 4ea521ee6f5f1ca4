// The object-storage stand-in of the tests (see the header).
#include "tests/oss/object_store_standin.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/io.h"

namespace wf::oss::testing {
namespace {

// Header names are folded to lower case so that lookups in SeenRequest::headers ignore the
// client's capitalisation: "Content-MD5" and "content-md5" land on one key.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// Strips spaces, tabs, CR and LF from both ends; a value made only of blanks gives "" because
// find_first_not_of returns npos. Header values pass through here, so " \tv b\t " becomes "v b"
// before it goes into the string to sign.
std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  size_t e = s.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// Decodes %XX escapes in the request path so that it matches the unescaped "/bucket/key" keys of
// objects_ and the resource the client signed: "/b/a%20b" becomes "/b/a b".
std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The XML body whose Code and Message the client copies into its status record's error_code and
// error_msg, as the 403 case in ErrorRepliesBecomeStatusRecords checks.
std::string error_document(const std::string& code, const std::string& message) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error>\n  <Code>" + code +
         "</Code>\n  <Message>" + message + "</Message>\n  <RequestId>5F1E</RequestId>\n</Error>\n";
}

}  // namespace

// Computes HMAC-SHA1 keyed by the secret with OpenSSL, independent of the client's code, then
// Base64-encodes the 20-byte digest into 28 characters. The 64-byte buffer holds those 28
// characters and the terminator that EVP_EncodeBlock writes.
std::string expected_signature(const std::string& secret, const std::string& string_to_sign) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(string_to_sign.data()), string_to_sign.size(), digest,
       &len);
  unsigned char out[64];
  int n = EVP_EncodeBlock(out, digest, static_cast<int>(len));
  return std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n));
}

ObjectStoreStandin::ObjectStoreStandin(std::string key_id, std::string secret)
    : key_id_(std::move(key_id)), secret_(std::move(secret)) {
  listener_ = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(listener_, 16);
  socklen_t len = sizeof a;
  getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  // If pipe fails, both ends stay -1, so the destructor never writes to them and poll skips a
  // negative descriptor.
  if (pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
  acceptor_ = std::thread([this] { accept_loop(); });
}

// Sets stopping_ and writes one byte to the wake pipe so that a poll blocked in accept_loop or
// serve returns. The listener is closed only after join, so the thread never polls a closed
// descriptor.
ObjectStoreStandin::~ObjectStoreStandin() {
  stopping_ = true;
  if (wake_[1] >= 0) (void)!write(wake_[1], "x", 1);
  acceptor_.join();
  close(listener_);
  if (wake_[0] >= 0) close(wake_[0]);
  if (wake_[1] >= 0) close(wake_[1]);
}

std::string ObjectStoreStandin::endpoint() const { return "127.0.0.1:" + std::to_string(port_); }

void ObjectStoreStandin::put(const std::string& bucket, const std::string& key,
                             const std::string& bytes) {
  std::lock_guard<std::mutex> hold(lock_);
  // Objects are keyed by "/bucket/key", the same form as the unescaped request path that
  // find_object looks up.
  objects_["/" + bucket + "/" + key] = bytes;
}

void ObjectStoreStandin::serve_folder(const std::string& folder) {
  std::lock_guard<std::mutex> hold(lock_);
  folder_ = folder;
}

void ObjectStoreStandin::set_status_body(int status, const std::string& body) {
  std::lock_guard<std::mutex> hold(lock_);
  fixed_status_ = status;
  fixed_body_ = body;
}

void ObjectStoreStandin::set_extra_header(const std::string& line) {
  std::lock_guard<std::mutex> hold(lock_);
  extra_header_ = line;
}

// Returns a copy taken under the lock, because serve writes last_ on the accept thread.
SeenRequest ObjectStoreStandin::last() const {
  std::lock_guard<std::mutex> hold(lock_);
  return last_;
}

// Objects in memory win over the folder. The folder is read only when the path is absent from
// memory, and any path containing ".." is refused so that the read stays under folder_.
bool ObjectStoreStandin::find_object(const std::string& path, std::string* bytes) {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = objects_.find(path);
  if (it != objects_.end()) {
    *bytes = it->second;
    return true;
  }
  if (folder_.empty() || path.find("..") != std::string::npos) return false;
  std::ifstream in(folder_ + path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *bytes = s.str();
  return true;
}

// Serves connections one at a time on the accept thread. poll waits on both the listener and the
// wake pipe, so the destructor's byte ends the loop without needing another connection.
void ObjectStoreStandin::accept_loop() {
  while (!stopping_) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) <= 0) continue;
    if (fds[1].revents != 0 || stopping_) break;
    int fd = accept(listener_, nullptr, nullptr);
    if (fd < 0) continue;
    serve(fd);
    close(fd);
  }
}

// Reads only up to the blank line that ends the headers and never reads a request body. It then
// parses the request line and headers, recomputes the string to sign and the signature, and stores
// the result as last_. Finally it answers with the fixed reply, a 403, a 404 or the object.
void ObjectStoreStandin::serve(int fd) {
  // One request per connection (the reply closes it).
  std::string in;
  char buffer[4096];
  while (in.find("\r\n\r\n") == std::string::npos) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    // Five seconds of silence, a stop request or a closed peer each end the connection without any
    // reply.
    if (poll(fds, 2, 5000) <= 0 || fds[1].revents != 0) return;
    ssize_t r = recv(fd, buffer, sizeof buffer, 0);
    if (r <= 0) return;
    in.append(buffer, static_cast<size_t>(r));
  }
  // The count is taken before parsing, so requests() includes every connection that sent complete
  // headers, even one whose reply later fails.
  ++requests_;
  SeenRequest seen;
  std::istringstream lines(in.substr(0, in.find("\r\n\r\n")));
  std::string line;
  std::getline(lines, line);
  std::istringstream request_line(line);
  request_line >> seen.method >> seen.target;
  while (std::getline(lines, line)) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    seen.headers[lower(line.substr(0, colon))] = trim(line.substr(colon + 1));
  }
  // The query string is cut off before unescaping, so the resource used here is only the path:
  // "/b/a%20b?x=1" gives "/b/a b".
  const std::string path = unescape(seen.target.substr(0, seen.target.find('?')));
  // The string to sign, built here from the received request.
  std::vector<std::pair<std::string, std::string>> oss_headers;
  for (const auto& [name, value] : seen.headers)
    if (name.rfind("x-oss-", 0) == 0) oss_headers.emplace_back(name, value);
  // The names are already lower case, so sorting the pairs orders the x-oss- lines by comparing
  // the names byte by byte.
  std::sort(oss_headers.begin(), oss_headers.end());
  auto header = [&](const char* name) {
    auto it = seen.headers.find(name);
    return it == seen.headers.end() ? std::string() : it->second;
  };
  // x-oss-date takes precedence over Date. With neither present the date is empty, and
  // signature_ok is false even when Authorization matches.
  std::string date = header("x-oss-date").empty() ? header("date") : header("x-oss-date");
  // The layout is the method, Content-MD5, Content-Type and date, each on its own line, then a
  // "name:value" line for each x-oss- header, then the path. A plain GET of /b/k with date D gives
  // "GET\n\n\nD\n/b/k".
  seen.string_to_sign = seen.method + "\n" + header("content-md5") + "\n" + header("content-type") +
                        "\n" + date + "\n";
  for (const auto& [name, value] : oss_headers) seen.string_to_sign += name + ":" + value + "\n";
  seen.string_to_sign += path;
  // Authorization must equal "OSS <key id>:<signature>" exactly; no other spelling is accepted.
  const std::string expected =
      "OSS " + key_id_ + ":" + expected_signature(secret_, seen.string_to_sign);
  seen.signature_ok = !date.empty() && header("authorization") == expected;
  int fixed_status;
  std::string fixed_body, extra_header;
  {
    // All the reply settings are copied under one lock, so a setter called from the test thread
    // applies to a reply either wholly or not at all.
    std::lock_guard<std::mutex> hold(lock_);
    last_ = seen;
    fixed_status = fixed_status_;
    fixed_body = fixed_body_;
    extra_header = extra_header_.empty() ? "" : extra_header_ + "\r\n";
  }

  // A fixed reply wins over everything, even over a bad signature. Otherwise a bad signature gives
  // 403, and a path that find_object cannot resolve gives 404 with an empty body; only then is the
  // reply 200 with the object's bytes.
  int status = 200;
  std::string body;
  if (fixed_status != 0) {
    status = fixed_status;
    body = fixed_body;
  } else if (!seen.signature_ok) {
    status = 403;
    body = error_document(
        "SignatureDoesNotMatch",
        "The request signature we calculated does not match the signature you provided.");
  } else if (!find_object(path, &body)) {
    status = 404;
    body.clear();
  }
  // The announced length is the body size plus the delta, clamped at zero: a 5-byte body with a
  // delta of -10 announces 0, not -5.
  const long announced = std::max(0L, static_cast<long>(body.size()) + length_delta_);
  // Every reply says Connection: close because each connection carries one request. extra_header
  // already ends in CRLF when it is set.
  std::string head = "HTTP/1.1 " + std::to_string(status) +
                     " X\r\nContent-Length: " + std::to_string(announced) + "\r\n" + extra_header +
                     "x-oss-request-id: 5F1E0000A1\r\nConnection: close\r\n\r\n";
  if (platform::send_all(fd, head.data(), head.size()) != platform::kIoOk) return;
  // The atomics are read once so that a test changing them mid-reply cannot mix modes. Stall is
  // checked before cut, so stall wins when both are set, and both apply only to 200 replies.
  const long stall = stall_after_;
  const long cut = cut_after_;
  if (status == 200 && stall >= 0) {
    // With stall_after(100), a 50000-byte object sends just its first 100 bytes before the wait.
    platform::send_all(fd, body.data(), std::min<size_t>(body.size(), static_cast<size_t>(stall)));
    // Waits up to 60 seconds for the wake pipe or for the peer to hang up (POLLRDHUP). While it
    // waits, the accept thread serves no other connection.
    pollfd wait[2] = {{wake_[0], POLLIN, 0}, {fd, POLLRDHUP, 0}};
    poll(wait, 2, 60000);  // until the client gives up or the stand-in stops
    return;
  }
  if (status == 200 && cut >= 0) {
    // Returning after fewer bytes than Content-Length announced lets accept_loop close the socket,
    // so the client sees the body end early: cut_after(1000) delivers 1000 of 50000 bytes.
    platform::send_all(fd, body.data(), std::min<size_t>(body.size(), static_cast<size_t>(cut)));
    return;
  }
  platform::send_all(fd, body.data(), body.size());
}

}  // namespace wf::oss::testing
