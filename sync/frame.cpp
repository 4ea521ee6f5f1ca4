// The sync thread frame (busy flag, maintenance window, status text and timer) and the small
// sync threads: statistics, feedback, local-account reports, the check after an offline
// sign-in.
#include "sync/frame.h"

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "state/globals.h"
#include "store/datastore.h"
#include "store/rng.h"
#include "store/stamp.h"
#include "sync/net.h"

namespace wf::sync {
namespace {

// Guards g_status only; visibility and the show counter are atomics read without it.
std::mutex g_status_lock;
std::string g_status;
std::atomic<bool> g_status_visible{false};
// Raised by each show_sync_status, so a status timer can tell whether the status was shown again
// after it started.
std::atomic<uint64_t> g_status_generation{0};

// Set only by try_set_sync_busy under the shell's sync lock; sync_busy reads it without the lock.
std::atomic<bool> g_busy{false};

SyncStatistics g_statistics;

std::mutex g_threads_lock;
std::condition_variable g_threads_done;
// Threads started by spawn that have not finished their body; wait_sync_threads waits for it to
// reach zero.
int g_threads = 0;

// Starts a detached background thread that this file counts.
void spawn(std::function<void()> body) {
  {
    // Counted before the thread starts, so a wait that begins right after spawn already sees it.
    std::lock_guard<std::mutex> hold(g_threads_lock);
    ++g_threads;
  }
  std::thread([body = std::move(body)] {
    body();
    std::lock_guard<std::mutex> hold(g_threads_lock);
    // Dropped only after the body returns, under the same lock that wait_sync_threads waits with.
    --g_threads;
    g_threads_done.notify_all();
  }).detach();
}

// The longest prefix of at most max bytes that does not split a two-byte GBK character.
size_t gbk_prefix(const char* text, size_t length, size_t max) {
  size_t at = 0;
  while (at < length) {
    // A byte of 0x81 or above opens a two-byte pair unless it is the last byte. Example: with max
    // 3, "a" followed by two pairs (length 5) takes 1, then 3, then stops because 5 > 3, so the
    // result is 3.
    const size_t step = (static_cast<uint8_t>(text[at]) >= 0x81 && at + 1 < length) ? 2 : 1;
    if (at + step > max) break;
    at += step;
  }
  return at;
}

}  // namespace

// ---- Stamps ----

wire::Stamp clock_stamp() {
  wire::Stamp s = store::new_stamp(wire::kKindTimePoint);
  // The serial is not left as new_stamp set it; it takes the low 16 bits of the general generator.
  s.serial = static_cast<uint16_t>(store::next_general_rng() & 0xFFFF);
  return s;
}

// 14:05:09 gives 140509, so times compare as one number.
int time_of_day(const wire::Stamp& s) { return s.hour * 10000 + s.minute * 100 + s.second; }

// Any time from midnight up to and including kMaintenanceEnd counts as the window.
bool in_maintenance(const wire::Stamp& s) { return time_of_day(s) <= wire::kMaintenanceEnd; }

std::string stamp_line(const char* message, const wire::Stamp& s) {
  char line[kStatusTextMax + 64];
  std::snprintf(line, sizeof line, "%s %04u.%02u.%02u_%02u_%02u_%02u_%08X", message,
                unsigned{s.year}, unsigned{s.month}, unsigned{s.day}, unsigned{s.hour},
                unsigned{s.minute}, unsigned{s.second}, unsigned{s.serial});
  return line;
}

// ---- Status ----

void set_sync_status(const char* text) {
  const size_t length = text ? std::strlen(text) : 0;
  // A null text becomes an empty status; a longer one is cut to kStatusTextMax bytes without
  // splitting a GBK pair.
  std::string line(text ? text : "", gbk_prefix(text ? text : "", length, kStatusTextMax));
  {
    std::lock_guard<std::mutex> hold(g_status_lock);
    g_status = std::move(line);
  }
  shell::request_redraw();
}

void set_sync_status(const char* message, const wire::Stamp& s) {
  set_sync_status(stamp_line(message, s).c_str());
}

std::string sync_status() {
  std::lock_guard<std::mutex> hold(g_status_lock);
  return g_status;
}

bool sync_status_visible() { return g_status_visible.load(); }

void show_sync_status() {
  ++g_status_generation;
  g_status_visible = true;
  shell::request_redraw();
}

void start_status_timer() {
  // The timer remembers which show it belongs to; a later show makes its wake-up do nothing.
  const uint64_t shown = g_status_generation.load();
  spawn([shown] {
    platform::wait_ms(sync_timing().status_ms);
    // A thread that showed the status since keeps it visible until its own timer.
    if (g_status_generation.load() == shown) {
      g_status_visible = false;
      shell::request_redraw();
    }
  });
}

// ---- Busy flag ----

bool sync_busy() { return g_busy.load(); }

bool try_set_sync_busy() {
  // Checking and setting under one lock lets only one caller win when two see the flag clear at
  // once.
  std::lock_guard<std::recursive_mutex> hold(shell::g_shell.sync_lock);
  if (g_busy) return false;
  g_busy = true;
  return true;
}

void clear_sync_busy() {
  std::lock_guard<std::recursive_mutex> hold(shell::g_shell.sync_lock);
  g_busy = false;
}

// ---- Frame ----

int run_sync_frame(SyncThread kind, Channel& ch, const SyncWork& work) {
  const bool first_download = kind == SyncThread::kFirstDownload;
  const bool shows_status = kind == SyncThread::kSyncRun || kind == SyncThread::kPassword;
  // A cheap check before the sign-in test; the locked test below is the one that decides.
  if (sync_busy()) return kFrameBusy;
  // The first download runs before the sign-in is online, so only it skips this test.
  if (!first_download && signin_state() != kSignedInOnline) return kFrameNotSignedIn;
  if (!try_set_sync_busy()) return kFrameBusy;
  if (shows_status) show_sync_status();
  const wire::Stamp t = clock_stamp();
  int result;
  bool stopped = false;
  // The first download also ignores the maintenance window.
  if (!first_download && in_maintenance(t)) {
    set_sync_status(kMsgMaintenance);
    show_sync_status();
    result = kFrameMaintenance;
    stopped = true;
  } else {
    result = work(ch, t);
  }
  lv2_close(ch);  // also a connection its keep-alive ended, whose socket the owner closes
  // Waiting here keeps the busy flag set while the status is on screen, so no other sync thread
  // starts until it is hidden.
  if (shows_status || (stopped && !first_download)) {
    start_status_timer();
    platform::wait_ms(sync_timing().status_ms);
  }
  clear_sync_busy();
  return result;
}

// ---- Statistics and feedback ----

SyncStatistics& sync_statistics() { return g_statistics; }

int run_statistics(Channel& ch) {
  return run_sync_frame(SyncThread::kStatistics, ch, [](Channel& c, const wire::Stamp&) {
    int r = lv2_connect(c);
    if (r != 0) return r;
    wire::StatBlock block{};
    r = sync_statGet(c, &block);
    if (r == 0) {
      g_statistics.uploaded = block.uploaded;
      g_statistics.downloaded = block.downloaded;
      // Counts each successful fetch, so a reader can tell whether fresh figures arrived.
      ++g_statistics.ready;
    }
    lv2_close(c);
    return r;
  });
}

void start_statistics() {
  spawn([] { run_statistics(lv2()); });
}

int run_feedback(Channel& ch, const std::string& first, const std::string& second) {
  // Capturing by reference holds because run_sync_frame calls the work before it returns.
  return run_sync_frame(SyncThread::kFeedback, ch, [&](Channel& c, const wire::Stamp&) {
    int r = lv2_connect(c);
    if (r != 0) return r;
    r = sync_feedback(c, first.c_str(), second.c_str());
    lv2_close(c);
    return r;
  });
}

void start_feedback(const std::string& first, const std::string& second) {
  // The texts are copied, since the thread may outlive the caller's strings.
  spawn([first, second] { run_feedback(lv2(), first, second); });
}

// ---- Local-account reports ----

int report_local_account(Channel& ch, int is_new) {
  // The hello then carries the local account's e-mail instead of the user's.
  set_client_email(wire::kLocalAccountEmail);
  const int hello = lv1_hello(is_new ? wire::kKindNewAccount : wire::kKindLocalInUse);
  // An account already in use only sends the hello; a new one also opens the channel and sends
  // acc_localNew.
  if (!is_new) return hello;
  int r = lv2_connect(ch);
  if (r == 0) r = acc_localNew(ch);
  lv2_close(ch);
  return r;
}

void install_local_report() {
  store::set_load_report_hook(
      [](int is_new) { spawn([is_new] { report_local_account(lv2(), is_new); }); });
}

// ---- Check after an offline sign-in ----

int run_signin_check() {
  platform::wait_ms(sync_timing().signin_check_ms);
  const int r = lv1_hello(wire::kKindSignIn);
  // Set whatever the hello returned.
  shell::g_shell.boost_seconds = 20;
  return r;
}

void start_signin_check() {
  spawn([] { run_signin_check(); });
}

// ---- Start-up ----

void start_sync_client() {
  fill_client_info(true);
  install_local_report();
}

int sync_threads_running() {
  std::lock_guard<std::mutex> hold(g_threads_lock);
  return g_threads;
}

bool wait_sync_threads(int timeout_ms) {
  std::unique_lock<std::mutex> hold(g_threads_lock);
  // False when the timeout passes with threads still counted.
  return g_threads_done.wait_for(hold, std::chrono::milliseconds(timeout_ms),
                                 [] { return g_threads == 0; });
}

}  // namespace wf::sync
