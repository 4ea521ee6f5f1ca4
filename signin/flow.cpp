// The sign-in thread's work, registration and account deletion against the account table,
// the settings, the store and the sync client.
#include "signin/flow.h"

#include <cstdio>
#include <cstring>

#include "state/globals.h"
#include "store/accounts.h"
#include "store/datastore.h"
#include "store/journal.h"
#include "store/records_io.h"
#include "store/repair.h"
#include "store/settings.h"
#include "sync/client.h"
#include "sync/frame.h"
#include "sync/run.h"

namespace wf::signin {
namespace {

// lv1_hello, connect and the account request. 0 with the reply in *block, or the message.
int server_exchange(uint8_t kind, bool reg, wire::AccountBlock* block, const char** failure) {
  // The hello is the first stage and needs no channel. A refused hello shows the TLS refusal text,
  // and any other negative result shows the no-network message. The function then returns without
  // opening a channel.
  if (const int r = sync::lv1_hello(kind); r < 0) {
    *failure = r == sync::kHelloRefused ? sync::tls_refusal_message() : kMsgNoNetwork;
    return -1;
  }
  sync::Channel ch;
  // The channel is connected only after the hello succeeds. A nonzero connect result returns
  // before lv2_close, so only a connected channel is ever closed below.
  if (const int r = sync::lv2_connect(ch); r != 0) {
    *failure = r == sync::kLv2Refused ? sync::tls_refusal_message() : kMsgServerFailed;
    return -1;
  }
  // Sign-in and registration share this exchange; reg picks the request. The caller then reads
  // result, user_id and user_key from the same block it filled with account_block.
  const int rc = reg ? sync::acc_register(ch, block) : sync::acc_login(ch, block);
  // The channel is closed before rc is looked at, so a failed request still releases it.
  sync::lv2_close(ch);
  // Only a failed exchange lands here. A server answer such as no user or wrong password comes
  // back with rc 0 inside block->result, and the caller judges it.
  if (rc != 0) {
    *failure = reg ? kMsgRegisterError : kMsgLoginFailed;
    return -1;
  }
  return 0;
}

wire::AccountBlock account_block(int32_t user_id, int32_t user_key, const std::string& email,
                                 const std::string& password) {
  wire::AccountBlock b;
  // Zeroing first leaves every byte past the copied text of the fixed email and password arrays at
  // zero. copy_text bounds each copy by the size of its array.
  std::memset(&b, 0, sizeof b);
  b.result = wire::kAccRequest;
  b.user_id = user_id;
  b.user_key = user_key;
  store::copy_text(b.email, sizeof b.email, email.c_str());
  store::copy_text(b.password, sizeof b.password, password.c_str());
  return b;
}

// Maps the login results that refuse to their messages. Any other result gives nullptr, and
// callers treat nullptr as accepted.
const char* login_failure(int32_t result) {
  switch (result) {
    case wire::kLoginNoUser: return kMsgNoUser;
    case wire::kLoginWrongPassword: return kMsgWrongPassword;
    case wire::kLoginUnknown: return kMsgUnknownFailure;
    default: return nullptr;
  }
}

// Stores the typed password, and as the remembered one when the flag asks for it.
void store_password(int i, const std::string& password) {
  store::AccountTable& t = store::account_table();
  t.set_password(i, password);
  // When the entry's remember flag is off, the remembered password is overwritten with an empty
  // string, so no remembered copy is kept for it.
  t.set_remembered_password(i, t.remember(i) ? password : std::string());
}

// The frame rates the settings just loaded ask for.
void apply_loaded_rates() {
  shell::apply_account_rates(store::settings().high_rate(), store::g_newest_version_code.load());
}

// Steps 9 and 10: settings with the password, the account made current, journal and store.
int open_entry(int i, const std::string& password, MessageLine* message) {
  // The wrong-password result is checked first so it gets its own message. The bad-index and
  // empty-entry results share the bad-account message. Any other nonzero result refuses and leaves
  // the message line as it was, for example still showing the signing-in text.
  const int rc = store::load_settings(i, password);
  if (rc == store::kSettingsWrongPassword) {
    message->set(kMsgWrongPassword);
    return kRefused;
  }
  if (rc == store::kSettingsBadIndex || rc == store::kSettingsEmptyEntry) {
    message->set(kMsgBadAccount);
    return kRefused;
  }
  if (rc != 0) return kRefused;
  // Rates are applied only after a successful load, and before the entry is made current.
  apply_loaded_rates();
  {
    std::lock_guard<std::recursive_mutex> hold(store::account_lock());
    // Making the entry current and saving the table happen under the account lock, which the
    // screen's thread also takes when it reads the table.
    store::account_table().set_current(i);
    store::save_account_table();
  }
  // open_local sets the same flag to true and calls load_store(false); this path marks the store
  // as non-local and passes true.
  store::g_store.local_account = false;
  store::journal_load();
  // A failed store load refuses after the settings loaded and the entry was saved as current, so
  // the table still names this entry current.
  if (store::load_store(true) < 0) {
    message->set(kMsgBadData);
    return kRefused;
  }
  // Cases the Frames list but the month timelines lack are entered again in the background.
  store::start_repair_pass();
  return kOpened;
}

// Step 8: the first download into the entry's folder.
int download_entry(int i, MessageLine* message) {
  const int32_t folder = store::account_table().folder_id(i);
  // The data root is pointed at the entry's folder, with a trailing backslash, before
  // first_download runs.
  store::set_data_root(store::account_folder(folder) + "\\");
  const int rc = sync::first_download(sync::lv2());
  // An empty cloud does not refuse. The message is set and 0 is returned, so the caller still goes
  // on to open_entry.
  if (rc == sync::kFdNoCloudData) {
    message->set(kMsgCloudEmpty);
    return 0;
  }
  if (rc == sync::kFdNoChannel) {
    message->set(kMsgServerFailed);
    return kRefused;
  }
  if (rc == sync::kFdBusy) {
    message->set(kMsgSyncRunning);
    return kRefused;
  }
  if (rc != 0) {
    message->set(kMsgDownloadFailed);
    return kRefused;
  }
  return 0;
}

}  // namespace

bool looks_like_email(const std::string& text) {
  const size_t at = text.find('@');
  return at != std::string::npos && text.find('.', at + 1) != std::string::npos;
}

std::string account_label(int index) {
  std::lock_guard<std::recursive_mutex> hold(store::account_lock());
  const store::AccountTable& t = store::account_table();
  // An unused entry yields an empty label.
  if (!t.used(index)) return {};
  // A user id of -1 marks an entry with no server id. Its label is the prefix followed by the
  // folder id as eight hex digits, so folder 255 ends in 000000ff.
  if (t.user_id(index) == -1) {
    char label[32];
    std::snprintf(label, sizeof label, "%s%08x", kLocalLabel,
                  static_cast<unsigned>(t.folder_id(index)));
    return label;
  }
  return t.email(index);
}

int open_local() {
  // The sign-in record becomes local before the settings load, so it stays local even when this
  // call refuses.
  sync::set_signin_account(sync::kSignedInLocal, -1, 0, "", "");
  int rc = store::load_settings(-1, "");
  // A wrong-password result from the local settings is let through, but in that case the loaded
  // rates are not applied.
  if (rc != 0 && rc != store::kSettingsWrongPassword) return kRefused;
  if (rc == 0) apply_loaded_rates();
  store::g_store.local_account = true;
  store::journal_load();
  return store::load_store(false) < 0 ? kRefused : kOpened;
}

int sign_in(const std::string& email, const std::string& password, int* selected,
            MessageLine* message) {
  // A local label in the e-mail field with a list selection skips the server and the e-mail
  // checks. It opens the selected entry with the typed password. Without a selection, the label
  // falls through to the checks below.
  if (email.rfind(kLocalLabel, 0) == 0 && *selected >= 0)
    return open_entry(*selected, password, message);
  if (email.empty()) {
    message->set(kMsgNoAccount);
    return kRefused;
  }
  if (password.empty()) {
    message->set(kMsgNoPassword);
    return kRefused;
  }
  if (!looks_like_email(email)) {
    message->set(kMsgNotEmail);
    return kRefused;
  }
  // find_account looks the entry up by e-mail. A negative result means this machine has no entry
  // for the address yet.
  const int found = store::find_account(email);
  const char* failure = nullptr;
  if (found < 0) {
    // Both the free slots and the kMaxAccounts count are checked before any network traffic, so a
    // full table never contacts the server.
    if (store::account_table().free_slots() == 0 ||
        store::account_table().count() >= static_cast<uint32_t>(store::kMaxAccounts)) {
      message->set(kMsgLimitSignIn);
      return kRefused;
    }
    message->set(kMsgSigningIn);
    sync::set_client_email(email.c_str());
    // User id -1 and key 0 are sent because nothing is known locally about this account yet.
    wire::AccountBlock b = account_block(-1, 0, email, password);
    if (server_exchange(wire::kKindSignIn, false, &b, &failure) != 0) {
      message->set(failure);
      return kRefused;
    }
    // A refusing login result stops here, before any slot is taken.
    if (const char* why = login_failure(b.result)) {
      message->set(why);
      return kRefused;
    }
    int i;
    {
      std::lock_guard<std::recursive_mutex> hold(store::account_lock());
      // The slot is taken, filled, made current and saved while one hold of the account lock
      // lasts.
      i = store::add_account_slot();
      if (i < 0) {
        message->set(kMsgSlotFailed);
        return kRefused;
      }
      store::AccountTable& t = store::account_table();
      t.set_current(i);
      t.set_user_id(i, b.user_id);
      t.set_user_key(i, b.user_key);
      t.set_email(i, email);
      store_password(i, password);
      store::save_account_table();
    }
    *selected = i;
    sync::set_signin_account(sync::kSignedInOnline, b.user_id, b.user_key, email.c_str(),
                             password.c_str());
    // A failed download refuses after the entry was saved, so the entry stays in the table. The
    // next sign-in finds it and takes the known-account path below.
    if (download_entry(i, message) != 0) return kRefused;
    return open_entry(i, password, message);
  }

  const int i = found;
  message->set(kMsgSigningIn);
  *selected = i;
  sync::set_client_email(email.c_str());
  store::AccountTable& t = store::account_table();
  // Offline-first needs both the entry's offline flag and a config.cfg in its folder. Then no
  // exchange is made here, start_signin_check runs instead, and online stays false.
  const bool offline_first =
      t.offline(i) &&
      store::io::file_exists(store::account_folder(t.folder_id(i)) + "\\config.cfg");
  bool online = false;
  wire::AccountBlock b = account_block(t.user_id(i), t.user_key(i), email, password);
  if (offline_first) {
    sync::start_signin_check();
  } else {
    // An exchange failure is not shown here. online stays false, and the stored password decides
    // below.
    online = server_exchange(wire::kKindSignIn, false, &b, &failure) == 0;
  }
  if (online) {
    if (const char* why = login_failure(b.result)) {
      message->set(why);
      return kRefused;
    }
    {
      std::lock_guard<std::recursive_mutex> hold(store::account_lock());
      store_password(i, password);
      store::save_account_table();
    }
    sync::set_signin_account(sync::kSignedInOnline, b.user_id, b.user_key, email.c_str(),
                             password.c_str());
    if (download_entry(i, message) != 0) return kRefused;
    return open_entry(i, password, message);
  }
  // Offline: the stored password decides.
  if (password != t.password(i)) {
    message->set(kMsgWrongPassword);
    return kRefused;
  }
  // Only entries with the offline flag store the password again, which also updates the remembered
  // copy according to the remember flag.
  if (t.offline(i)) {
    std::lock_guard<std::recursive_mutex> hold(store::account_lock());
    store_password(i, password);
    store::save_account_table();
  }
  // The record becomes offline with the stored user id and key, and the entry opens without any
  // download.
  sync::set_signin_account(sync::kSignedInOffline, t.user_id(i), t.user_key(i), email.c_str(),
                           password.c_str());
  return open_entry(i, password, message);
}

int register_account(const std::string& email, const std::string& code, int shown_code,
                     const std::string& password, const std::string& again, int* selected,
                     bool* new_code, MessageLine* message) {
  *new_code = false;
  // Each check returns on its first failure: the comma operator sets the message and yields
  // kRefused.
  if (email.empty()) return message->set(kMsgNoAccount), kRefused;
  if (!looks_like_email(email)) return message->set(kMsgNotEmail), kRefused;
  if (code.empty()) return message->set(kMsgNoCode), kRefused;
  // atoi gives 0 for non-numeric text, so "abc" matches only a shown code of 0. A mismatch sets
  // *new_code so that the screen draws a new number.
  if (std::atoi(code.c_str()) != shown_code) {
    *new_code = true;
    return message->set(kMsgWrongCode), kRefused;
  }
  if (password.empty()) return message->set(kMsgNoPassword), kRefused;
  if (again.empty()) return message->set(kMsgNoConfirm), kRefused;
  if (password != again) return message->set(kMsgPasswordsDiffer), kRefused;
  // The limit is checked before the server is contacted.
  if (store::account_table().count() >= static_cast<uint32_t>(store::kMaxAccounts))
    return message->set(kMsgLimitRegister), kRefused;
  sync::set_client_email(email.c_str());
  // User id and key -1 are sent for an account that has neither yet.
  wire::AccountBlock b = account_block(-1, -1, email, password);
  const char* failure = nullptr;
  if (server_exchange(wire::kKindNewAccount, true, &b, &failure) != 0)
    return message->set(failure), kRefused;
  // Any result not listed here, including codes this switch does not know, counts as success.
  switch (b.result) {
    case wire::kRegisterExists: return message->set(kMsgExists), kRefused;
    case wire::kRegisterClosed: return message->set(kMsgRegistrationClosed), kRefused;
    case wire::kRegisterBadCode: return message->set(kMsgCodeCheckFailed), kRefused;
    default: break;
  }
  // The account lock is held from here to every return below, covering the slot, its fields and
  // the save.
  std::lock_guard<std::recursive_mutex> hold(store::account_lock());
  const int i = store::add_account_slot();
  if (i < 0) return message->set(kMsgRegisteredSlotFailed), kRefused;
  store::AccountTable& t = store::account_table();
  t.set_current(i);
  t.set_user_id(i, b.user_id);
  t.set_user_key(i, b.user_key);
  t.set_email(i, email);
  // Only set_password is called here, so a new entry starts with no remembered password whatever
  // its remember flag.
  t.set_password(i, password);
  store::save_account_table();
  *selected = i;
  message->set(kMsgRegistered);
  // kOpened here means registered and stored. No settings, journal or store are loaded.
  return kOpened;
}

int delete_account(int index) {
  store::remove_account(index);
  // The result is 0 when entry 0 is still used after the removal, and -1 otherwise. The screen
  // either selects entry 0 or clears its fields.
  return store::account_table().used(0) ? 0 : -1;
}

}  // namespace wf::signin
