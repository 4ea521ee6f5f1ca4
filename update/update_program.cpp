// The update program's start-up, window loop and threads.
#include "update/update_program.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "draw/graphics.h"
#include "oss/blob_http_io.h"
#include "platform/clock.h"
#include "platform/cpu.h"
#include "platform/io.h"
#include "platform/memory.h"
#include "platform/paths.h"
#include "platform/tls_link.h"
#include "sync/service_address.h"
#include "sync/wire.h"
#include "update/update_config.h"
#include "update/update_protocol.h"
#include "web/web.h"

namespace wf::update {
namespace {

// The sign-in connection (its TLS unless "tls = off") and the lock that serialises sends
// (and the close) on it. The receiver reads through the link outside the lock: the link
// keeps its own.
std::mutex g_send_lock;
int g_socket = -1;
std::unique_ptr<platform::TlsLink> g_tls;
// How long one TLS handshake, send or receive may wait for the server.
constexpr int kTlsWaitMs = 20000;

draw::PIMAGE g_back = nullptr;
draw::PIMAGE g_bar = nullptr;

void put_i32(uint8_t* p, int32_t v) { memcpy(p, &v, 4); }

bool send_locked(const uint8_t* data, size_t n) {
  std::lock_guard<std::mutex> hold(g_send_lock);
  if (g_tls) return g_tls->send_all(data, n) == platform::kIoOk;
  return platform::send_all(g_socket, data, n) == platform::kIoOk;
}

void close_connection() {
  std::lock_guard<std::mutex> hold(g_send_lock);
  if (g_socket >= 0) shutdown(g_socket, SHUT_RDWR);
}

void receive_thread(Session* s, int fd, platform::TlsLink* tls) {
  ReadExact read = [fd, tls](void* dest, size_t n) {
    if (tls) return tls->recv_exact(dest, n) == 0;
    auto* p = static_cast<uint8_t*>(dest);
    while (n > 0) {
      ssize_t r = recv(fd, p, n, 0);
      if (r <= 0) return false;
      p += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  };
  receive_and_apply(s, read);
  close_connection();  // the conversation is over; the hello thread's next send fails
}

void hello_thread(Session* s, int fd, platform::TlsLink* tls) {
  std::thread receiver(receive_thread, s, fd, tls);
  uint8_t hello[2 + kClientInfoSize];
  hello_message(*s, hello);
  if (send_locked(hello, sizeof hello)) {
    const uint8_t keep_alive[2] = {kMsgKeepAlive & 0xFF, kMsgKeepAlive >> 8};
    for (;;) {
      if (!send_locked(keep_alive, sizeof keep_alive)) break;
      platform::wait_ms(kKeepAliveMs);
    }
  }
  // The receiver may still be reading: wake it, wait for it, then release the socket.
  close_connection();
  receiver.join();
  std::lock_guard<std::mutex> hold(g_send_lock);
  g_tls.reset();
  close(g_socket);
  g_socket = -1;
}

void connect_thread(Session* s) {
  const sync::ServiceAddress address = sync::service_address();
  in_addr ip{};
  for (;;) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(address.host, nullptr, &hints, &found) == 0 && found != nullptr) {
      ip = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
      freeaddrinfo(found);
      break;
    }
    if (s->state != kStateWaiting) return;  // the download thread gave up on the server
    platform::wait_ms(kReconnectMs);
  }
  while (s->state == kStateWaiting) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(address.lv1_port));
    to.sin_addr = ip;
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
      std::unique_ptr<platform::TlsLink> tls;
      const int secured =
          address.tls
              ? platform::tls_connect(fd, address.host, sync::tls_trust(address), kTlsWaitMs, &tls)
              : platform::kTlsOk;
      if (secured != platform::kTlsOk) {
        // Refused before the hello: nothing about this machine went out.
        close(fd);
        int32_t waiting = kStateWaiting;
        if (s->state.compare_exchange_strong(waiting, kStateRefused))
          s->set_message(platform::tls_refusal_text(secured));
        return;
      }
      platform::TlsLink* link = tls.get();
      {
        std::lock_guard<std::mutex> hold(g_send_lock);
        g_socket = fd;
        g_tls = std::move(tls);
      }
      std::thread(hello_thread, s, fd, link).detach();
      return;
    }
    if (fd >= 0) close(fd);
    platform::wait_ms(kReconnectMs);
  }
}

bool headless() { return draw::currentbackend() == draw::BACKEND_HEADLESS; }

}  // namespace

void fill_client_info(Session* s) {
  memset(s->client_info, 0, kClientInfoSize);
  int32_t logical = 0;
  platform::CpuRecord records[64];
  put_i32(s->client_info + wire::kInfoCores, platform::core_count(records, &logical));
  put_i32(s->client_info + wire::kInfoLogical, platform::logical_processors());
  put_i32(s->client_info + wire::kInfoClock, platform::processor_clock());
  uint32_t total = 0, available = 0;
  platform::memory_status(&total, &available);
  put_i32(s->client_info + wire::kInfoMemory, static_cast<int32_t>(total));
  put_i32(s->client_info + wire::kInfoVersion, 0);
  snprintf(reinterpret_cast<char*>(s->client_info + wire::kInfoPublicAddress), kInfoAddressSize,
           "%s", web::kNoAddress);
  s->client_info[wire::kInfoRequestKind] = wire::kKindUpdate;
  const int os = web::system_version_code();
  s->client_info[wire::kInfoOsMajor] = static_cast<uint8_t>(os / 10);
  s->client_info[wire::kInfoOsMinor] = static_cast<uint8_t>(os % 10);
}

void start_signin_connection(Session* s) { std::thread(connect_thread, s).detach(); }

int download_work(Session* s, const std::vector<PublicKey>& keys) {
  // The public address, as the echo page shows it; control characters become blanks. Only
  // for the built-in service: a machine pointed at its own server (server.cfg) tells no
  // other host about itself.
  const bool own_server = std::strcmp(sync::service_address().host, sync::kDefaultServiceHost) != 0;
  if (auto text = own_server ? std::nullopt : web::text_between(kEchoPage, kEchoStart, kEchoEnd)) {
    std::string address = text->substr(0, kInfoAddressSize - 1);
    for (char& c : address)
      if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    snprintf(reinterpret_cast<char*>(s->client_info + wire::kInfoPublicAddress), kInfoAddressSize,
             "%s", address.c_str());
  }
  return download_steps(s, keys);
}

int download_steps(Session* s, const std::vector<PublicKey>& keys) {
  if (oss::blob_http_io_initialize() != 0) return 1;
  start_signin_connection(s);
  for (int waited = 0; s->state == kStateWaiting && waited < s->signin_wait_ms;
       waited += kWaitStepMs)
    platform::wait_ms(kWaitStepMs);
  int32_t waiting = kStateWaiting;
  if (s->state.compare_exchange_strong(waiting, kStateNoServer))
    s->set_message(text_unreachable(*s));
  if (s->state == kStateDownload) run_download(s, keys);
  oss::blob_http_io_deinitialize();
  s->download_done = true;
  return 0;
}

void advance_percent(Session* s) {
  const int32_t state = s->state;
  int32_t p = s->percent;
  // While the image arrives the bar shows its received bytes (up to 98 %: checking and
  // installing come after).
  const int64_t expected = s->bytes_expected;
  if (state == kStateDownload && expected > 0)
    p = static_cast<int32_t>(std::min<int64_t>(98, s->bytes_received * 98 / expected));
  if (state == kStateInstalled) {
    if (p < 99) ++p;
    if (s->final_bytes >= 0) p = 100;
  }
  s->percent = p;
}

void draw_update_frame(const Session& s) {
  char percent[16];
  snprintf(percent, sizeof percent, "%d%%", static_cast<int>(s.percent));
  draw::clearimage();
  draw::putimage(0, 0, g_back);
  draw::putimage(kBarX, kBarY, g_bar);
  draw::textbackmode(draw::TEXT_TRANSPARENT);
  draw::linecolor(kTextColour);
  draw::choosefont(16, 0, kFontFace);
  // The message may hold line feeds: one line of text per line, none drawn as a glyph.
  const std::string message = s.message();
  size_t from = 0;
  for (int y = kMessageY; from < message.size(); y += kMessageLineStep) {
    size_t to = message.find('\n', from);
    if (to == std::string::npos) to = message.size();
    if (to > from) draw::drawtext(kMessageX, y, message.substr(from, to - from).c_str());
    from = to + 1;
  }
  draw::choosefont(13, 0, kFontFace);
  draw::drawtext(kPercentX, kPercentY, percent);
  if (s.percent > 0) {
    draw::linecolor(kBarColour);
    for (int y = kBarY; y < kBarY + kBarHeight; ++y)
      draw::drawline(kBarX, y, kBarX + 4 * s.percent, y);
  }
}

void open_update_window(Session* s) {
  int screen_w = 0, screen_h = 0;
  draw::desktop_workarea(&screen_w, &screen_h);
  draw::graphmode(draw::GRAPH_NOEXIT, 0, 0);
  draw::initgraph(kWindowWidth, kWindowHeight);
  g_back = draw::newimage(kWindowWidth, kWindowHeight);
  draw::backcolor(kWindowColour, g_back);
  draw::clearimage(g_back);
  g_bar = draw::newimage(kBarWidth, kBarHeight);
  draw::backcolor(kBarBackColour, g_bar);
  draw::clearimage(g_bar);
  s->set_message(text_start(*s));
  s->percent = 0;
  draw::graphtitle(kWindowTitle);
  draw::window_move(draw::windowhandle(), screen_w / 2 - kWindowWidth / 2,
                    screen_h / 2 - kWindowHeight / 2);
  draw::textbackmode(draw::TEXT_TRANSPARENT);
  draw::backcolor(kPageColour);
}

int update_main() {
  Session* s = &session();
  // One update program per program folder: it holds a lock on its own program file while it
  // runs. (Counting processes by name would also stop an update of another installation.)
  const int self =
      open(platform::program_file(platform::Program::kUpdate).c_str(), O_RDONLY | O_CLOEXEC);
  if (self >= 0 && flock(self, LOCK_EX | LOCK_NB) != 0) return 0;
  fill_client_info(s);
  if (load_settings_record(s) != 0) return 0;
  s->packaged = platform::installed();

  open_update_window(s);

  std::thread([s] {
    if (download_work(s, trusted_release_keys()) != 0) std::_Exit(1);
  }).detach();

  draw::window_tofront(draw::windowhandle());
  while (draw::windowopen()) {
    while (draw::keypending()) draw::nextkey();
    while (draw::mousepending()) draw::nextmouse();
    advance_percent(s);
    draw_update_frame(*s);
    draw::framepace(kFrameRate);
    // Without a display nobody closes the window: end once the work is over and shown.
    if (headless() && s->download_done) {
      if (s->state == kStateInstalled) s->percent = 100;
      draw_update_frame(*s);
      draw::framepace(kFrameRate);
      printf("%s\n", s->message().c_str());
      break;
    }
  }
  return 0;
}

}  // namespace wf::update
