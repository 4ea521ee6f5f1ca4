// Both tiers on one event loop. Each connection is a coroutine that reads into a small buffer,
// lets the request reader cut requests off its front, hands each request to the session on
// the store pool and writes the reply. A watchdog coroutine per connection closes it once its
// deadline has passed.
//
// Before a channel has signed in it costs little and lives briefly: its buffer stays at
// kInitialBuffer (a larger request must sign with its fixed part before its body is read),
// each request must be complete within the sign-in timeout (bytes trickled in do not renew
// it, keep-alives neither), and its sign-in attempts pass the sign-in guard first. Past the
// limit of connections per address, the address's oldest idle connection is closed (one not
// signed in first), so that a flood of idle sockets never locks an address out.
//
// With a certificate, each connection first runs the TLS handshake (TLS 1.2 and later, no
// renegotiation, no session tickets) under the same watchdog and sign-in deadline; the
// request loop then reads and writes through the TLS stream. OpenSSL releases a connection's
// record buffers while it is idle.
#include "server/net.h"

#include <openssl/ssl.h>

#include <asio.hpp>
#include <asio/ssl.hpp>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <list>
#include <map>
#include <thread>

#include "server/tls_identity.h"

namespace wf::server {
namespace {

using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr size_t kInitialBuffer = 4096;
constexpr size_t kReadChunk = 65536;
constexpr auto kLingerAfterReply = std::chrono::seconds(5);

struct Conn {
  explicit Conn(tcp::socket s) : sock(std::move(s)), timer(sock.get_executor()) {}
  tcp::socket sock;
  std::unique_ptr<asio::ssl::stream<tcp::socket&>> tls;  // over sock, when the server has TLS
  asio::steady_timer timer;
  Clock::time_point deadline;
  Clock::time_point last_active;  // the accept, then each complete request
  std::string peer;               // "a.b.c.d:port"
  std::string address;            // "a.b.c.d"
  bool timed_out = false;
  bool signed_in = false;
  bool busy = false;                // a request is being handled (never closed to make room)
  bool evicted = false;             // closed to make room for a newer connection of its address
  size_t counted = 0;               // its buffer bytes in the total of channels not signed in
  std::list<Conn*>::iterator slot;  // in its address's list
};

std::string address_text(const asio::ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped())
    return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).to_string();
  return a.to_string();
}

// Requests whose handling writes to the store.
bool writes_store(uint16_t code) {
  using namespace wire::cmd;
  switch (code) {
    case acc_register:
    case sync_rootPut:
    case sync_cfgPut:
    case sync_filePut:
    case sync_bufPut:
    case sync_timeConfer:
    case sync_timeConfirm:
    case sync_commit2:
    case sync_feedback: return true;
    default: return false;
  }
}

}  // namespace

struct Server::Impl {
  Impl(Service& s, ListenConfig c)
      : service(s),
        cfg(std::move(c)),
        pool(static_cast<size_t>(cfg.store_threads)),
        write_pool(static_cast<size_t>(cfg.store_threads)) {}
  ~Impl() {
    io.stop();
    if (thread.joinable()) thread.join();
    pool.join();
    write_pool.join();
  }

  Service& service;
  ListenConfig cfg;
  asio::io_context io{1};
  tcp::acceptor lv1{io}, lv2{io};
  asio::thread_pool pool;        // requests that only read
  asio::thread_pool write_pool;  // requests that write: a read never waits behind a disk flush
  std::thread thread;
  std::map<std::string, std::list<Conn*>> per_address;  // touched on the event loop thread only
  std::atomic<int> open{0};
  std::atomic<int> open_unsigned{0};
  std::atomic<int64_t> unsigned_bytes{0};
  std::atomic<int64_t> unsigned_peak{0};
  std::atomic<int64_t> evictions{0};
  std::atomic<int64_t> tls_failures{0};
  std::unique_ptr<asio::ssl::context> tls;  // null: plain TCP

  // The TLS context of both tiers from the configured files. 0, or -1 with a message.
  int load_tls(std::string* error) {
    if (cfg.tls_cert.empty() && cfg.tls_key.empty()) return 0;
    auto ctx = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    SSL_CTX* native = ctx->native_handle();
    apply_server_tls_rules(native);
    asio::error_code ec;
    ctx->use_certificate_chain_file(cfg.tls_cert, ec);
    if (!ec) ctx->use_private_key_file(cfg.tls_key, asio::ssl::context::pem, ec);
    if (!ec && SSL_CTX_check_private_key(native) != 1) ec = asio::error::invalid_argument;
    if (ec) {
      *error = "cannot use the TLS certificate " + cfg.tls_cert + " with the key " + cfg.tls_key +
               ": " + ec.message();
      return -1;
    }
    tls = std::move(ctx);
    return 0;
  }

  // Runs the server's side of the handshake when the server has TLS. false: it failed, or
  // the watchdog closed the socket at the deadline.
  awaitable<bool> handshake(Conn& c) {
    if (!tls) co_return true;
    c.tls = std::make_unique<asio::ssl::stream<tcp::socket&>>(c.sock, *tls);
    asio::error_code ec;
    co_await c.tls->async_handshake(asio::ssl::stream_base::server,
                                    asio::redirect_error(use_awaitable, ec));
    if (ec) ++tls_failures;
    co_return !ec;
  }

  // One read or one whole write on the connection, through its TLS when it has one.
  static awaitable<size_t> read_some(Conn& c, asio::mutable_buffer into, asio::error_code& ec) {
    if (c.tls)
      co_return co_await c.tls->async_read_some(into, asio::redirect_error(use_awaitable, ec));
    co_return co_await c.sock.async_read_some(into, asio::redirect_error(use_awaitable, ec));
  }
  static awaitable<void> write_all(Conn& c, asio::const_buffer bytes, asio::error_code& ec) {
    if (c.tls)
      co_await asio::async_write(*c.tls, bytes, asio::redirect_error(use_awaitable, ec));
    else
      co_await asio::async_write(c.sock, bytes, asio::redirect_error(use_awaitable, ec));
  }

  // Runs *work on the store pool; the awaiting coroutine resumes on the event loop after it.
  // Only a pointer crosses into the coroutine machinery: GCC 12 copies objects that travel
  // through coroutine parameters and co_await temporaries byte for byte, which breaks any
  // owning member (strings, shared pointers). *work lives in the awaiting coroutine's frame.
  auto on_pool(std::function<void()>* work, bool writes = false) {
    return asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [this, writes](auto handler, std::function<void()>* w) {
          asio::post(writes ? write_pool : pool, [w, handler = std::move(handler)]() mutable {
            (*w)();
            auto ex = asio::get_associated_executor(handler);
            asio::post(ex, [handler = std::move(handler)]() mutable { std::move(handler)(); });
          });
        },
        use_awaitable, work);
  }

  awaitable<void> watchdog(std::shared_ptr<Conn> c) {
    asio::error_code ec;
    while (c->sock.is_open()) {
      c->timer.expires_at(c->deadline);
      co_await c->timer.async_wait(asio::redirect_error(use_awaitable, ec));
      if (!c->sock.is_open()) break;
      if (Clock::now() >= c->deadline) {
        c->timed_out = true;
        c->sock.close(ec);
        break;
      }
    }
  }

  // Moves the deadline; a deadline moved earlier wakes the watchdog, which waits for the new one.
  static void set_deadline(Conn& c, Clock::time_point t) {
    bool earlier = t < c.deadline;
    c.deadline = t;
    if (earlier) c.timer.cancel();
  }
  void idle_deadline(Conn& c) {
    set_deadline(c, Clock::now() + std::chrono::seconds(service.config().idle_timeout_s));
  }
  void signin_deadline(Conn& c) {
    set_deadline(c, Clock::now() + std::chrono::seconds(service.config().signin_timeout_s));
  }
  void far_deadline(Conn& c) { set_deadline(c, Clock::now() + std::chrono::hours(24)); }

  // Keeps the total of buffer bytes held by channels not signed in.
  void count_buffer(Conn& c, const std::vector<uint8_t>& buf) {
    size_t now = c.signed_in ? 0 : buf.capacity();
    unsigned_bytes += static_cast<int64_t>(now) - static_cast<int64_t>(c.counted);
    c.counted = now;
    int64_t peak = unsigned_peak.load();
    while (static_cast<int64_t>(now) > peak &&
           !unsigned_peak.compare_exchange_weak(peak, static_cast<int64_t>(now))) {
    }
  }
  void mark_signed(Conn& c, const std::vector<uint8_t>& buf) {
    if (c.signed_in) return;
    c.signed_in = true;
    --open_unsigned;
    count_buffer(c, buf);
  }

  // The connection of this address to close for a newer one: idle (not busy), one not signed
  // in before a signed one, the oldest activity first. nullptr: every one is busy.
  static Conn* pick_victim(const std::list<Conn*>& conns) {
    Conn* best = nullptr;
    for (Conn* c : conns) {
      if (c->busy || c->evicted) continue;
      if (!best || (best->signed_in && !c->signed_in) ||
          (best->signed_in == c->signed_in && c->last_active < best->last_active))
        best = c;
    }
    return best;
  }

  // Admits a connection under the per-address limit, closing the address's oldest idle
  // connection when the limit is reached. false: closed at once (every connection busy).
  bool admit(Conn& c, const char* tier) {
    asio::error_code ec;
    auto ep = c.sock.remote_endpoint(ec);
    if (ec) return false;
    c.address = address_text(ep.address());
    c.peer = c.address + ":" + std::to_string(ep.port());
    std::list<Conn*>& conns = per_address[c.address];
    int live = 0;
    for (Conn* o : conns) live += o->evicted ? 0 : 1;
    if (live >= service.config().max_connections_per_address) {
      Conn* victim = pick_victim(conns);
      if (!victim) {
        service.log_limited("%s %s: refused, %d busy connections from this address", tier,
                            c.peer.c_str(), live);
        if (conns.empty()) per_address.erase(c.address);
        return false;
      }
      victim->evicted = true;
      victim->sock.close(ec);
      victim->timer.cancel();
      ++evictions;
    }
    c.last_active = Clock::now();
    conns.push_back(&c);
    c.slot = std::prev(conns.end());
    ++open;
    ++open_unsigned;
    return true;
  }
  void release(Conn& c) {
    auto it = per_address.find(c.address);
    if (it != per_address.end()) {
      it->second.erase(c.slot);
      if (it->second.empty()) per_address.erase(it);
    }
    if (!c.signed_in) --open_unsigned;
    unsigned_bytes -= static_cast<int64_t>(c.counted);
    c.counted = 0;
    --open;
  }

  // Reads more bytes into buf[have..), growing it to at least `need`. false: the peer left,
  // an error, or the deadline. Only a signed-in channel's deadline moves with its bytes.
  awaitable<bool> read_more(Conn& c, std::vector<uint8_t>& buf, size_t& have, size_t need) {
    size_t want = std::max(need, have + 1);
    if (buf.size() < want)
      buf.resize(std::max(want, std::min(have + kReadChunk, want + kReadChunk)));
    count_buffer(c, buf);
    asio::error_code ec;
    size_t n = co_await read_some(c, asio::buffer(buf.data() + have, buf.size() - have), ec);
    if (ec) co_return false;
    have += n;
    if (c.signed_in) idle_deadline(c);
    co_return true;
  }

  static void consume(std::vector<uint8_t>& buf, size_t& have, size_t used) {
    std::memmove(buf.data(), buf.data() + used, have - used);
    have -= used;
    if (buf.size() > 4 * kReadChunk && have < kInitialBuffer) {
      buf.resize(kInitialBuffer);
      buf.shrink_to_fit();
    }
  }

  awaitable<void> serve_lv2(std::shared_ptr<Conn> c) {
    if (!admit(*c, "lv2")) co_return;
    signin_deadline(*c);
    asio::co_spawn(io, watchdog(c), asio::detached);
    if (!co_await handshake(*c)) {
      end_unserved(*c, "lv2");
      co_return;
    }
    auto session = std::make_shared<Lv2Session>(service, c->address, c->peer);
    std::vector<uint8_t> buf(kInitialBuffer);
    count_buffer(*c, buf);
    size_t have = 0;
    const char* why = "closed by the client";
    const ReadLimits& limits = service.config().limits;
    asio::error_code ec;
    for (;;) {
      Lv2Request req;
      size_t used = 0, need = 0;
      Parse p = read_lv2_request(buf.data(), have, limits, &req, &used, &need);
      if (p == Parse::kBad) {
        why = "broken request";
        break;
      }
      if (p == Parse::kNeedMore && !c->signed_in &&
          static_cast<int64_t>(need) > limits.unsigned_request_max) {
        // A body this channel may not buffer before it has signed in: the request's fixed
        // part (read already) names the account; sign with it before taking the body.
        c->busy = true;
        Gate gate = session->gate(req);
        Reply reply;
        if (gate.verdict == GateVerdict::kRefuse) {
          reply = session->refusal(req);
        } else {
          far_deadline(*c);
          if (gate.delay_ms > 0) {
            asio::steady_timer wait(io, std::chrono::milliseconds(gate.delay_ms));
            co_await wait.async_wait(asio::redirect_error(use_awaitable, ec));
          }
          std::function<void()> work = [&] { reply = session->sign_ahead(req); };
          co_await on_pool(&work);
        }
        c->busy = false;
        if (reply.close || !session->signed_in()) {
          why = reply.why ? reply.why : "request too large for a channel not signed in";
          break;
        }
        mark_signed(*c, buf);
        idle_deadline(*c);
        continue;
      }
      if (p == Parse::kNeedMore) {
        if (!co_await read_more(*c, buf, have, need)) {
          if (c->timed_out) why = c->signed_in ? "idle timeout" : "sign-in timeout";
          if (have > 0 && !c->timed_out) why = "closed in the middle of a request";
          if (c->evicted) why = "closed to make room for a newer connection of its address";
          break;
        }
        continue;
      }
      consume(buf, have, used);
      count_buffer(*c, buf);
      c->busy = true;
      c->last_active = Clock::now();
      Reply reply;
      Gate gate = session->gate(req);
      if (gate.verdict == GateVerdict::kRefuse) {
        reply = session->refusal(req);
      } else if (req.code == wire::cmd::sync_keepAlive) {
        reply = session->handle(req, used);
      } else {
        far_deadline(*c);
        if (gate.delay_ms > 0) {
          asio::steady_timer wait(io, std::chrono::milliseconds(gate.delay_ms));
          co_await wait.async_wait(asio::redirect_error(use_awaitable, ec));
        }
        std::function<void()> work = [&] { reply = session->handle(req, used); };
        co_await on_pool(&work, writes_store(req.code));
      }
      if (session->signed_in()) mark_signed(*c, buf);
      if (c->signed_in)
        idle_deadline(*c);
      else if (req.code != wire::cmd::sync_keepAlive)
        signin_deadline(*c);
      if (!reply.bytes.empty()) {
        co_await write_all(*c, asio::buffer(reply.bytes), ec);
        if (ec) {
          why = "write failed";
          c->busy = false;
          break;
        }
      }
      c->busy = false;
      if (reply.close) {
        why = reply.why ? reply.why : "closed by the server";
        break;
      }
    }
    c->sock.close(ec);
    c->timer.cancel();
    if (session->signed_in()) {
      std::function<void()> end = [&] { session->end(); };
      co_await on_pool(&end, true);
      service.log("lv2 %s: %s; account %d, %d requests", c->peer.c_str(), why, session->account(),
                  session->requests());
    } else {
      service.log_limited("lv2 %s: %s; not signed in, %d requests", c->peer.c_str(), why,
                          session->requests());
    }
    release(*c);
  }

  awaitable<void> serve_lv1(std::shared_ptr<Conn> c) {
    if (!admit(*c, "lv1")) co_return;
    signin_deadline(*c);
    asio::co_spawn(io, watchdog(c), asio::detached);
    if (!co_await handshake(*c)) {
      end_unserved(*c, "lv1");
      co_return;
    }
    std::vector<uint8_t> buf(kInitialBuffer);
    count_buffer(*c, buf);
    size_t have = 0;
    const char* why = "closed by the client";
    for (;;) {
      Lv1Request req;
      size_t used = 0, need = 0;
      Parse p = read_lv1_request(buf.data(), have, &req, &used, &need);
      if (p == Parse::kBad) {
        why = "broken request";
        break;
      }
      if (p == Parse::kNeedMore) {
        if (!co_await read_more(*c, buf, have, need)) {
          if (c->timed_out) why = "hello timeout";
          if (c->evicted) why = "closed to make room for a newer connection of its address";
          break;
        }
        continue;
      }
      consume(buf, have, used);
      if (req.code == wire::cmd::upd_keepAlive) continue;
      c->busy = true;
      c->last_active = Clock::now();
      std::string reply;
      if (req.code == wire::cmd::lv1_hello) {
        asio::error_code ec;
        std::string local = address_text(c->sock.local_endpoint(ec).address());
        std::function<void()> work = [&] { reply = service.hello_reply(req.info, local); };
        co_await on_pool(&work);
        why = "hello answered";
      } else {
        std::function<void()> work = [&] { reply = service.update_reply(); };
        co_await on_pool(&work);
        why = "update hello answered";
      }
      asio::error_code ec;
      co_await write_all(*c, asio::buffer(reply), ec);
      c->busy = false;
      if (ec) {
        why = "write failed";
        break;
      }
      // The conversation ends here. Stop sending, then take what the client still sends (the
      // update program's keep-alives) until it leaves, so that no reset cuts the reply short.
      c->sock.shutdown(tcp::socket::shutdown_send, ec);
      set_deadline(*c, Clock::now() + kLingerAfterReply);
      while (c->sock.is_open()) {
        size_t n = co_await c->sock.async_read_some(asio::buffer(buf),
                                                    asio::redirect_error(use_awaitable, ec));
        if (ec || n == 0) break;
      }
      break;
    }
    asio::error_code ec;
    c->sock.close(ec);
    c->timer.cancel();
    service.log_limited("lv1 %s: %s", c->peer.c_str(), why);
    release(*c);
  }

  // Closes a connection whose handshake failed (or ran out of time) and forgets it.
  void end_unserved(Conn& c, const char* tier) {
    asio::error_code ec;
    c.sock.close(ec);
    c.timer.cancel();
    service.log_limited("%s %s: %s", tier, c.peer.c_str(),
                        c.timed_out ? "TLS handshake timeout" : "TLS handshake failed");
    release(c);
  }

  awaitable<void> accept_loop(tcp::acceptor& acceptor, bool second_tier) {
    for (;;) {
      asio::error_code ec;
      tcp::socket s = co_await acceptor.async_accept(asio::redirect_error(use_awaitable, ec));
      if (ec) {
        if (!acceptor.is_open() || ec == asio::error::operation_aborted) co_return;
        service.log_limited("accept failed: %s", ec.message().c_str());
        asio::steady_timer pause(io, std::chrono::milliseconds(100));
        co_await pause.async_wait(asio::redirect_error(use_awaitable, ec));
        continue;
      }
      s.set_option(tcp::no_delay(true), ec);
      auto c = std::make_shared<Conn>(std::move(s));
      asio::co_spawn(io, second_tier ? serve_lv2(c) : serve_lv1(c), asio::detached);
    }
  }

  int bind(tcp::acceptor& acceptor, int port, std::string* error) {
    asio::error_code ec;
    auto address = asio::ip::make_address(cfg.bind, ec);
    if (ec) {
      *error = "bad bind address " + cfg.bind;
      return -1;
    }
    tcp::endpoint ep(address, static_cast<unsigned short>(port));
    acceptor.open(ep.protocol(), ec);
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(ep, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      *error = "cannot listen on " + cfg.bind + ":" + std::to_string(port) + ": " + ec.message();
      return -1;
    }
    return 0;
  }
};

Server::Server(Service& service, ListenConfig config)
    : impl_(std::make_unique<Impl>(service, std::move(config))) {}

Server::~Server() { stop(); }

int Server::listen(std::string* error) {
  if (impl_->load_tls(error) != 0) return -1;
  if (impl_->bind(impl_->lv1, impl_->cfg.lv1_port, error) != 0) return -1;
  if (impl_->bind(impl_->lv2, impl_->cfg.lv2_port, error) != 0) return -1;
  asio::co_spawn(impl_->io, impl_->accept_loop(impl_->lv1, false), asio::detached);
  asio::co_spawn(impl_->io, impl_->accept_loop(impl_->lv2, true), asio::detached);
  return 0;
}

int Server::lv1_port() const {
  asio::error_code ec;
  return impl_->lv1.local_endpoint(ec).port();
}

int Server::lv2_port() const {
  asio::error_code ec;
  return impl_->lv2.local_endpoint(ec).port();
}

void Server::run() { impl_->io.run(); }

void Server::start() {
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

void Server::stop() {
  impl_->io.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

int Server::connections() const { return impl_->open.load(); }

Server::Load Server::load() const {
  Load l;
  l.connections = impl_->open.load();
  l.unsigned_connections = impl_->open_unsigned.load();
  l.unsigned_buffer_bytes = impl_->unsigned_bytes.load();
  l.unsigned_buffer_peak = impl_->unsigned_peak.load();
  l.evictions = impl_->evictions.load();
  l.tls_failures = impl_->tls_failures.load();
  return l;
}

}  // namespace wf::server
