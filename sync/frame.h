// The frame every sync thread runs in, and the small sync threads of the connection layer.
//
// Frame: the sync busy flag (one sync thread at a time; tested and set under the sync lock of
// state/globals.h, which the frame loop's rebuild also holds), the sign-in state check, the
// service's maintenance window (local time 00:00:00 to 00:04:59), the sync status text with
// its visible flag, and the 2-second status timer at the end.
//
// Threads built on it here: statistics, feedback, the local-account reports and the
// background check after a sign-in from stored credentials. The sync run, the password
// change and the first download (sync/run*) use the same frame.
//
// The status text, its visible flag and the statistics values are shared with the desk,
// which reads them once per frame; the text is kept under a lock of its own.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "sync/client.h"
#include "sync/wire.h"

namespace wf::sync {

// ---- Messages of the connection layer (GBK) ------------------------------------------------

inline constexpr char kMsgMaintenance[] = "云服务正在维护, 请几分钟后再试...";
inline constexpr char kMsgLv2ConnectFailed[] = "建立 sync 通道时遇到网络错误(lv2_connect)";
inline constexpr char kMsgOpeningChannel[] = "正在建立 sync 通道...";
inline constexpr char kMsgNoNetwork[] = "无法连接到网络";          // sign-in: lv1_hello failed
inline constexpr char kMsgServerUnreachable[] = "连接服务器失败";  // sign-in: connect failed

// ---- Stamps of the sync threads -------------------------------------------------------------

// A clock stamp: kind 0xFFFF, the local time (store::local_time_now, which tests fix) and a
// serial from the general generator.
wire::Stamp clock_stamp();
// hour * 10000 + minute * 100 + second of a stamp.
int time_of_day(const wire::Stamp& s);
// True inside the maintenance window (00:00:00 to 00:04:59).
bool in_maintenance(const wire::Stamp& s);
// A status line naming an object: "%s %04u.%02u.%02u_%02u_%02u_%02u_%08X" over the message
// and the stamp's year, month, day, hour, minute, second and serial.
std::string stamp_line(const char* message, const wire::Stamp& s);

// ---- Status text ------------------------------------------------------------------------------

inline constexpr size_t kStatusTextMax = 511;  // longer lines are cut at a character boundary
void set_sync_status(const char* text);
void set_sync_status(const char* message, const wire::Stamp& s);  // stamp_line
std::string sync_status();
// The desk draws the status line while this is set.
bool sync_status_visible();
void show_sync_status();  // sets the flag (sync run, password change, version check)
// Starts the status timer thread: status_ms later it clears the visible flag, unless another
// thread has shown the status since.
void start_status_timer();

// ---- Busy flag --------------------------------------------------------------------------------

bool sync_busy();
// Tests and sets the flag in one step under the sync lock. true when this caller set it.
bool try_set_sync_busy();
void clear_sync_busy();

// ---- The frame ----------------------------------------------------------------------------------

enum class SyncThread {
  kSyncRun,        // shows the status; status timer and wait at the end
  kPassword,       // as the sync run
  kFirstDownload,  // no sign-in state or maintenance check, no status timer
  kStatistics,     // status timer only when stopped by the maintenance window
  kFeedback,       // as statistics
};

inline constexpr int kFrameBusy = -1;         // another sync thread runs; nothing happened
inline constexpr int kFrameNotSignedIn = -2;  // sign-in state is not 2
inline constexpr int kFrameMaintenance = -3;  // stopped by the maintenance window

// Runs work(ch, T) inside the frame, T the clock stamp taken at the start: busy check,
// sign-in state 2, busy flag set under the sync lock, status shown (sync run, password),
// maintenance window check on T (its message into the status text, shown, work skipped). At
// the end: the channel is closed if open; the status timer started and status_ms waited
// where the thread kind asks for it; the busy flag cleared. Returns work's result, or one of
// the codes above. The first download skips the state and maintenance checks.
using SyncWork = std::function<int(Channel& ch, const wire::Stamp& t)>;
int run_sync_frame(SyncThread kind, Channel& ch, const SyncWork& work);

// ---- Statistics and feedback ----------------------------------------------------------------

// The account's traffic as the statistics dialog shows it; `ready` counts completed reads.
struct SyncStatistics {
  std::atomic<int64_t> uploaded{0};
  std::atomic<int64_t> downloaded{0};
  std::atomic<int32_t> ready{0};
};
SyncStatistics& sync_statistics();

// The statistics thread's work, in the frame: connect, sync_statGet into sync_statistics(),
// close. Returns 0, a connect code or a request failure, or a frame code.
int run_statistics(Channel& ch);
void start_statistics();  // detached, on lv2()
// The feedback thread's work, in the frame: connect and send both texts. The dialog starts it
// only when the second text is not empty and the sign-in state is 2.
int run_feedback(Channel& ch, const std::string& first, const std::string& second);
void start_feedback(const std::string& first, const std::string& second);

// ---- Local-account reports ------------------------------------------------------------------

// is_new = 0: the local store exists: lv1_hello kind 7 with the reserved local address.
// is_new = 1: a new local account: lv1_hello kind 5, then connect, acc_localNew, close.
// Failures are silent (the result is for tests).
int report_local_account(Channel& ch, int is_new);
// Installs the store's load-report hook so that opening the local store starts the report
// in the background (on lv2()).
void install_local_report();

// ---- Background check after a sign-in from stored credentials ------------------------------

// Waits signin_check_ms, runs lv1_hello kind 4, then sets the frame loop's boost seconds to
// 20 so that the top bar can show a newer version. Returns the hello's result.
int run_signin_check();
void start_signin_check();  // detached

// ---- Start-up -----------------------------------------------------------------------------------

// What the sign-in screen calls once before it opens: fills the client-info block (with the
// public-address lookup in the background) and installs the local-account report.
void start_sync_client();

// Background threads of this file still running (tests wait for them to end).
int sync_threads_running();
// Waits up to timeout_ms for them; true when none is left.
bool wait_sync_threads(int timeout_ms);

}  // namespace wf::sync
