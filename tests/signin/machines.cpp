// The two-machine harness: a loopback server, program folders, and store helpers.
#include "machines.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/paths.h"
#include "platform/picture_codec.h"
#include "state/globals.h"
#include "store/accounts.h"
#include "store/datastore.h"
#include "store/journal.h"
#include "store/repair.h"
#include "store/rng.h"
#include "store/settings.h"
#include "store/timeline.h"
#include "sync/client.h"
#include "sync/frame.h"
#include "sync/net.h"
#include "sync/run.h"
#include "sync/service_address.h"

namespace wf::signin::testing {

namespace fs = std::filesystem;

// The server runs on an in-memory store with fast password hashing and quiet output, which keeps
// registrations quick in tests.
LoopbackServer::LoopbackServer(std::string tls_cert, std::string tls_key)
    : tls_cert_(std::move(tls_cert)), tls_key_(std::move(tls_key)) {
  std::string error;
  store_ = server::open_memory_store(&error);
  EXPECT_TRUE(store_) << error;
  store_->create_schema();
  server::ServerConfig config;
  config.fast_password_hash = true;
  config.quiet = true;
  service_ = std::make_unique<server::Service>(*store_, config);
  start();
}

// The ports actually bound by listen are read back into lv1_ and lv2_. A later start() after
// stop() therefore listens on the same ports the client was already pointed at.
void LoopbackServer::start() {
  server::ListenConfig listen;
  listen.bind = "127.0.0.1";
  listen.lv1_port = lv1_;
  listen.lv2_port = lv2_;
  listen.store_threads = 1;
  listen.tls_cert = tls_cert_;
  listen.tls_key = tls_key_;
  server_ = std::make_unique<server::Server>(*service_, listen);
  std::string error;
  EXPECT_EQ(0, server_->listen(&error)) << error;
  lv1_ = server_->lv1_port();
  lv2_ = server_->lv2_port();
  server_->start();
}

// Once reset, server_ is empty, so a second call, such as the destructor's after an explicit
// stop(), does nothing.
void LoopbackServer::stop() {
  if (server_) server_->stop();
  server_.reset();
}

LoopbackServer::~LoopbackServer() { stop(); }

// The zeroed address has port 0, so the kernel picks a free loopback port; getsockname reads it
// back into port_ before the relay thread starts.
CuttingRelay::CuttingRelay(int target_port) : target_port_(target_port) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof at;
  EXPECT_EQ(0, ::bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at));
  EXPECT_EQ(0, ::listen(listener_, 8));
  EXPECT_EQ(0, ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &len));
  port_ = ntohs(at.sin_port);
  thread_ = std::thread([this] { serve(); });
}

// serve and relay both poll with a 5 ms timeout, so they notice stop_ quickly. The listener is
// closed only after the thread has joined, so it is never polled after closing.
CuttingRelay::~CuttingRelay() {
  stop_.store(true);
  thread_.join();
  ::close(listener_);
}

// Clients are served one at a time: relay runs to its end and the client socket is closed before
// the next accept.
void CuttingRelay::serve() {
  while (!stop_.load()) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 5) != 1) continue;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    relay(client);
    ::close(client);
  }
}

// When the target cannot be reached, only the server socket is closed here; serve closes the
// client. Bytes from both directions go into one capture buffer in arrival order.
void CuttingRelay::relay(int client) {
  const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(target_port_));
  if (::connect(server, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(server);
    return;
  }
  char buf[65536];
  while (!stop_.load()) {
    pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    if (::poll(p, 2, 5) <= 0) continue;
    if (p[0].revents != 0) {
      const ssize_t n = ::read(client, buf, sizeof buf);
      // cut_ is checked after the client's read, so once it is set, the bytes just read are
      // neither captured nor forwarded and the connection ends.
      if (n <= 0 || cut_.load()) break;
      {
        std::lock_guard<std::mutex> hold(capture_lock_);
        capture_.append(buf, static_cast<size_t>(n));
      }
      if (::send(server, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
    }
    if (p[1].revents != 0) {
      const ssize_t n = ::read(server, buf, sizeof buf);
      if (n > 0) {
        std::lock_guard<std::mutex> hold(capture_lock_);
        capture_.append(buf, static_cast<size_t>(n));
      }
      // Server bytes are captured before the send is attempted, so a reply that fails to reach the
      // client is still in the capture.
      if (n <= 0 || ::send(client, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
    }
  }
  ::shutdown(client, SHUT_RDWR);
  ::close(server);
}

// Returns a copy taken under the lock, so the caller can read it while the relay thread keeps
// appending.
std::string CuttingRelay::captured() {
  std::lock_guard<std::mutex> hold(capture_lock_);
  return capture_;
}

// Only the second-tier port changes; the host, the first-tier port and the TLS fields keep their
// current values.
void point_second_tier_at(int port) {
  sync::ServiceAddress a = sync::service_address();
  a.lv2_port = port;
  sync::set_service_address(a);
}

// Starts from a value-initialised address, so every field other than the host and the two ports,
// tls included, is cleared.
void point_client_at(const LoopbackServer& s) {
  sync::ServiceAddress a{};
  std::snprintf(a.host, sizeof a.host, "127.0.0.1");
  a.lv1_port = s.lv1_port();
  a.lv2_port = s.lv2_port();
  sync::set_service_address(a);
}

void point_client_nowhere() {
  sync::ServiceAddress a{};
  std::snprintf(a.host, sizeof a.host, "127.0.0.1");
  a.lv1_port = 1;
  a.lv2_port = 1;
  sync::set_service_address(a);
}

// The pid and the test name in the base folder's name keep concurrent runs and separate tests
// apart, and leftovers of an earlier run are removed first. Status and sign-in check delays are
// set to zero. The RNG seed is pid % 100000 + 7; for example, pid 123456 gives 23463.
void TwoMachines::SetUp() {
  base_ = (fs::temp_directory_path() /
           ("wf-machines-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name()))
              .string();
  fs::remove_all(base_);
  a_.folder = base_ + "/a";
  b_.folder = base_ + "/b";
  fs::create_directories(a_.folder);
  fs::create_directories(b_.folder);
  sync::SyncTiming t = sync::sync_timing();
  t.status_ms = 0;
  t.signin_check_ms = 0;
  t.connect_ms = 2000;
  t.receive_ms = 10000;
  sync::set_sync_timing(t);
  sync::fill_client_info(false);
  store::seed_general_rng(static_cast<int32_t>(::getpid()) % 100000 + 7);
  server_ = std::make_unique<LoopbackServer>();
  point_client_at(*server_);
}

// The step hooks are cleared and sync threads waited for before the store is freed and the server
// destroyed, so no running sync uses freed state or a stopped server.
void TwoMachines::TearDown() {
  sync::g_commit_step_hook = nullptr;
  sync::g_status_step_hook = nullptr;
  sync::wait_sync_threads(5000);
  store::stop_repair_pass();
  store::free_store();
  store::free_timeline();
  store::journal_clear_memory();
  server_.reset();
  std::error_code ec;
  fs::remove_all(base_, ec);
}

// Drops all in-memory store, timeline, journal and sign-in state of the current machine before
// pointing at the other folder, then reloads that folder's account table. Clearing rebuild_request
// keeps a request raised on the previous machine from triggering a reload here.
void TwoMachines::switch_to(Machine& m) {
  sync::wait_sync_threads(5000);
  store::stop_repair_pass();
  store::free_store();
  store::free_timeline();
  store::journal_clear_memory();
  sync::reset_signin_record();
  platform::set_program_folder(m.folder);
  store::set_data_root("");
  store::account_table().clear();
  store::load_account_table();
  shell::g_shell.rebuild_request = 0;
}

void TwoMachines::register_here(const std::string& email, const std::string& password) {
  MessageLine msg;
  int selected = -1;
  bool new_code = false;
  // The code is given both as the text "123456" and as the number 123456.
  ASSERT_EQ(kOpened, register_account(email, "123456", 123456, password, password, &selected,
                                      &new_code, &msg))
      << msg.get();
}

// The message text is returned even when rc differs from expect, so a test can also check what was
// shown.
std::string TwoMachines::sign_in_here(const std::string& email, const std::string& password,
                                      int expect) {
  MessageLine msg;
  int selected = -1;
  const int rc = sign_in(email, password, &selected, &msg);
  EXPECT_EQ(expect, rc) << msg.get();
  return msg.get();
}

// The journal is loaded back before the store.
void TwoMachines::reload() {
  store::free_store();
  store::free_timeline();
  store::journal_clear_memory();
  store::journal_load();
  store::load_store(false);
}

// A sync that sets rebuild_request to 1 has changed files on disk, so the store is reloaded from
// disk and the request cleared before the status is returned.
std::string TwoMachines::sync_here() {
  sync::run_sync(sync::lv2());
  if (shell::g_shell.rebuild_request == 1) {
    reload();
    shell::g_shell.rebuild_request = 0;
  }
  return sync::sync_status();
}

std::string TwoMachines::data_folder() { return platform::native_path(store::store_root()); }

// The account data folder is the directory under account other than local. Files under its 0 and 1
// trees are keyed by their path relative to that folder, so two machines' maps compare directly.
std::map<std::string, std::vector<uint8_t>> TwoMachines::tree(const Machine& m) {
  std::map<std::string, std::vector<uint8_t>> out;
  fs::path root;
  for (auto& e : fs::directory_iterator(m.folder + "/account"))
    if (e.is_directory() && e.path().filename() != "local") root = e.path();
  for (const char* top : {"0", "1"}) {
    if (!fs::exists(root / top)) continue;
    for (auto& e : fs::recursive_directory_iterator(root / top)) {
      if (!e.is_regular_file()) continue;
      std::ifstream in(e.path(), std::ios::binary);
      out[fs::relative(e.path(), root).string()] =
          std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
  }
  return out;
}

// Returns the new case's index, or -1 after a failed expectation when the case could not be
// created.
int add_post(int dir, int frame, const char* title, const char* text) {
  store::Position p = store::new_case(dir, frame, title, store::new_stamp(store::kKindCase));
  EXPECT_GE(p.kase, 0);
  if (p.kase < 0) return -1;
  set_post_text(dir, frame, p.kase, text);
  return p.kase;
}

// The case is saved first, and the modify is then recorded in the journal so that a later sync
// uploads the new text.
void set_post_text(int dir, int frame, int kase, const char* text) {
  store::CaseRecord* c = store::case_record(dir, frame, kase);
  ASSERT_NE(c, nullptr);
  store::copy_text(c->text, sizeof c->text, text);
  ASSERT_EQ(0, store::save_case(dir, frame, kase));
  store::journal_append(store::kOpModify, store::kClassCase, store::Position{dir, frame, kase});
}

// Encodes a w x h picture of a single colour as a JPEG at quality 90. The serial is replaced with
// 16 random bits, and the object folders are created before the file is written. The picture is
// added to the timeline and recorded as a new picture with an empty Position.
store::Stamp add_picture(int w, int h, uint32_t colour) {
  std::vector<uint32_t> px(static_cast<size_t>(w * h), colour);
  std::vector<uint8_t> jpg;
  EXPECT_EQ(0, platform::encode_jpeg(px.data(), w, h, 90, &jpg));
  store::Stamp s = store::new_stamp(store::kKindPicture);
  s.serial = static_cast<uint16_t>(store::next_general_rng() & 0xFFFF);
  EXPECT_EQ(0, store::object_folders(s));
  std::ofstream(platform::native_path(store::object_path(s)), std::ios::binary)
      .write(reinterpret_cast<const char*>(jpg.data()), static_cast<std::streamsize>(jpg.size()));
  EXPECT_EQ(0, store::timeline_add(&s, true));
  store::journal_append(store::kOpNew, store::kClassPicture, store::Position{}, nullptr, &s);
  return s;
}

// The cases are loaded from disk first, and null records are skipped.
std::vector<std::string> titles(int dir, int frame) {
  store::load_cases(dir, frame);
  std::vector<std::string> out;
  for (int k = 0; k < store::case_count(dir, frame); ++k)
    if (store::CaseRecord* c = store::case_record(dir, frame, k)) out.emplace_back(c->title);
  return out;
}

std::string text_of(int dir, int frame, int kase) {
  store::load_cases(dir, frame);
  store::CaseRecord* c = store::case_record(dir, frame, kase);
  // Returns an empty string when the case does not exist.
  return c ? std::string(c->text) : std::string();
}

}  // namespace wf::signin::testing
