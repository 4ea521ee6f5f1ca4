// The sync run (open the channel, full upload or update, settings upload, handshake, commit
// loop, confirm, "sync" file, journal), the commit loop and the password change.
#include "sync/run.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/files.h"
#include "platform/paths.h"
#include "state/globals.h"
#include "store/accounts.h"
#include "store/datastore.h"
#include "store/journal.h"
#include "store/records_io.h"
#include "store/settings.h"
#include "sync/frame.h"
#include "sync/run_files.h"

namespace wf::sync {
namespace {

constexpr char kSyncFileName[] = "sync";
constexpr char kConfigFileName[] = "config.cfg";

// Commit loop table: line before sending, request, line on failure.
struct CommitStep {
  uint8_t op;
  const char* before;
  int (*send)(Channel&, const wire::ChangeRecord&);
  const char* failure;
};

constexpr CommitStep kCommitSteps[] = {
    {store::kOpNew, "commit: 正在提交新建...", sync_commit,
     "commit: 提交新建时遇到网络错误(sync_commit, -9)"},
    {store::kOpDelete, "commit: 正在提交删除...", sync_commit2,
     "commit: 提交删除时遇到网络错误(sync_commit2, -12)"},
    {store::kOpModify, "commit: 正在提交修改...", sync_commit,
     "commit: 提交修改时遇到网络错误(sync_commit, -10)"},
    {store::kOpRename, "commit: 正在提交改名...", sync_commit2,
     "commit: 提交改名时遇到网络错误(sync_commit2, -13)"},
    {store::kOpMove, "commit: 正在提交新位置...", sync_commit2,
     "commit: 修改便签坐标时遇到网络错误(sync_commit2, -14)"},
    {store::kOpItemCount, "commit: 正在提交修改...", sync_commit,
     "commit: 提交修改时遇到网络错误(sync_commit, -11)"},
    {store::kOpTimelineCheck, "commit: timeline check...", sync_timelineCheck,
     "commit: 遇到网络错误(timeline check, -15)"},
};

const CommitStep* commit_step(uint8_t op) {
  for (const CommitStep& s : kCommitSteps)
    if (s.op == op) return &s;
  return nullptr;
}

std::string account_file(const char* name) { return store::store_root() + name; }

// Opens the channel again and starts its keep-alive: 0 or kRunFailed (line written).
int reconnect(Channel& ch) {
  if (const int r = lv2_connect(ch); r != 0) {
    status(lv2_failure_message(r));
    return kRunFailed;
  }
  start_keepalive(ch);
  return 0;
}

}  // namespace

// ---- Files ----

int flush_account_files() {
  if (!platform::durable_writes()) return 0;
  const std::string folder = platform::native_path(store::store_root());
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  const int rc = ::syncfs(fd);
  ::close(fd);
  return rc == 0 ? 0 : -1;
}

int read_stored_exact(const std::string& stored, void* data, size_t n) {
  return store::io::read_file(stored, data, n) == static_cast<long long>(n) ? 0 : -1;
}

void status(const char* message) {
  set_sync_status(message);
  if (g_status_step_hook) g_status_step_hook(message);
}
void status(const char* message, const wire::Stamp& s) {
  set_sync_status(message, s);
  if (g_status_step_hook) g_status_step_hook(message);
}

wire::Stamp read_sync_stamp() {
  wire::Stamp s{};
  if (read_stored_exact(account_file(kSyncFileName), &s, sizeof s) != 0) s = wire::Stamp{};
  return s;
}

int write_sync_stamp(const wire::Stamp& s) {
  return store::replace_stored_file(account_file(kSyncFileName), &s, sizeof s);
}

// ---- Settings upload ----

int settings_upload(Channel& ch) {
  return sync_cfgPut(ch, account_file(kConfigFileName).c_str()) == 0 ? 0 : kRunFailed;
}

// ---- Commit loop ----

int commit_loop(Channel& ch, size_t count) {
  const std::vector<wire::ChangeRecord> entries = store::journal_entries();
  if (count > entries.size()) count = entries.size();
  for (size_t i = 0; i < count; ++i) {
    const wire::ChangeRecord& r = entries[i];
    if (const CommitStep* step = commit_step(r.op)) {
      status(step->before, r.stamp);
      if (step->send(ch, r) != 0) {
        status(step->failure);
        return kRunFailed;
      }
    }
    if (g_commit_step_hook) g_commit_step_hook(i);
  }
  return 0;
}

namespace {

// The confirmation has no answer of its own. The server handles one connection's requests in
// order, so the cloud's time asked for next on the same connection tells whether it took the
// commit: only then may the journal entries go. Otherwise they stay, and the next run's
// update recognises whatever the cloud did take.
bool confirm_reached_the_cloud(Channel& ch, const wire::Stamp& t) {
  wire::Stamp q{};
  return sync_timeGet(ch, &q) == 0 && !wire::is_no_sync_time(q) && wire::not_earlier(q, t);
}

}  // namespace

// ---- The sync run ----

int sync_run_work(Channel& ch, const wire::Stamp& start) {
  wire::Stamp t = start;
  status(kMsgOpeningChannel);
  if (const int r = lv2_connect(ch); r != 0) {
    status(lv2_failure_message(r));
    return kRunFailed;
  }
  start_keepalive(ch);
  if (sync_hasData(ch) == 0) return full_upload(ch);

  const size_t noted = store::journal_size();
  if (update(ch) != 0 && reconnect(ch) != 0) return kRunFailed;
  if (!ch.is_open() && reconnect(ch) != 0) return kRunFailed;

  if (settings_upload(ch) != 0) {
    status(kMsgCfgPutFailed);
    return kRunFailed;
  }
  if (noted == 0) return 0;

  status(kMsgHandshake);
  if (sync_timeConfer(ch, &t) != 0) {
    status(kMsgHandshakeFailed);
    return kRunFailed;
  }
  // The records present now are the ones this commit sends; later edits stay for the next.
  const size_t sending = store::journal_begin_send();
  if (commit_loop(ch, sending) != 0) {
    store::journal_end_send();
    return kRunFailed;
  }
  if (sync_timeConfirm(ch, t) != 0 || !confirm_reached_the_cloud(ch, t)) {
    store::journal_end_send();
    status(kMsgConfirmFailed);
    return kRunFailed;
  }
  write_sync_stamp(t);
  store::journal_remove_sent(sending);
  status(kMsgCommitDone);
  return 0;
}

int run_sync(Channel& ch) { return run_sync_frame(SyncThread::kSyncRun, ch, sync_run_work); }

void start_sync_run() {
  if (signin_state() != kSignedInOnline || sync_busy()) return;
  std::thread([] { run_sync(lv2()); }).detach();
}

// ---- Password change ----

// Signs the open channel in with the account's e-mail and the given password; the channel
// then carries the user key the server answered. 0, or -1 when refused or failed.
static int sign_in_channel(Channel& c, const SignInRecord& who, const char* password) {
  wire::AccountBlock b;
  std::memset(&b, 0, sizeof b);
  b.result = wire::kAccRequest;
  b.user_id = who.user_id;
  b.user_key = who.user_key;
  store::copy_text(b.email, sizeof b.email, who.email);
  store::copy_text(b.password, sizeof b.password, password);
  if (acc_login(c, &b) != 0 || b.result != wire::kAccOk) return -1;
  c.user_id = b.user_id;
  c.user_key = b.user_key;
  return 0;
}

int run_password_change(Channel& ch, const std::string& password) {
  return run_sync_frame(SyncThread::kPassword, ch, [&](Channel& c, const wire::Stamp& t) {
    wire::ChangeRecord rec;
    std::memset(&rec, 0, sizeof rec);
    rec.op = store::kOpPassword;
    rec.content_size = static_cast<uint32_t>(
        store::copy_text(reinterpret_cast<char*>(rec.data), sizeof rec.data, password.c_str()));
    status(kMsgOpeningChannel);
    if (const int r = lv2_connect(c); r != 0) {
      status(lv2_failure_message(r));
      return kRunFailed;
    }
    // The server changes a password only on a channel that signed in with the current one,
    // and answers the change with a new user key, which a sign-in with the new password
    // brings back (other machines then sign in again).
    const SignInRecord who = signin_record();
    if (sign_in_channel(c, who, who.password) != 0) {
      status(kMsgPasswordFailed);
      return kRunFailed;
    }
    status(kMsgPasswordSending, rec.stamp);
    if (sync_commit2(c, rec) != 0) {
      status(kMsgPasswordFailed);
      return kRunFailed;
    }
    const int32_t new_key =
        sign_in_channel(c, who, password.c_str()) == 0 ? c.user_key : who.user_key;
    if (new_key == who.user_key) {
      // The change was not confirmed: the old password stays the one this machine keeps.
      status(kMsgPasswordFailed);
      return kRunFailed;
    }
    set_signin_account(who.state, who.user_id, new_key, who.email, password.c_str());
    write_sync_stamp(t);
    status(kMsgPasswordDone);
    std::lock_guard<std::recursive_mutex> hold(store::account_lock());
    store::AccountTable& table = store::account_table();
    const int cur = table.current();
    if (cur >= 0) {
      table.set_password(cur, password);
      table.set_user_key(cur, new_key);
      store::save_account_table();
    }
    return 0;
  });
}

void start_password_change(const std::string& password) {
  std::thread([password] { run_password_change(lv2(), password); }).detach();
}

}  // namespace wf::sync
