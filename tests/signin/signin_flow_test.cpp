// The sign-in and registration flows: field checks that never reach the network, the offline
// sign-in and the fallback to it, the account limit, registration messages, deletion.
#include <filesystem>

#include "machines.h"
#include "platform/paths.h"
#include "state/globals.h"
#include "store/accounts.h"
#include "store/datastore.h"
#include "store/repair.h"
#include "store/settings.h"
#include "store/timeline.h"
#include "sync/client.h"

namespace wf::signin::testing {
namespace {

class SignInFlow : public TwoMachines {
 protected:
  void SetUp() override {
    TwoMachines::SetUp();
    switch_to(a_);
  }
  std::string try_sign_in(const std::string& email, const std::string& password) {
    MessageLine msg;
    int selected = -1;
    sign_in(email, password, &selected, &msg);
    return msg.get();
  }
  std::string try_register(const std::string& email, const std::string& code, int shown,
                           const std::string& pw, const std::string& again, bool* new_code) {
    MessageLine msg;
    int selected = -1;
    register_account(email, code, shown, pw, again, &selected, new_code, &msg);
    return msg.get();
  }
};

// Field checks come before any traffic: with the client pointed at a closed port, a message
// of the network would show up instead.
TEST_F(SignInFlow, FieldChecksNeedNoNetwork) {
  point_client_nowhere();
  struct Case {
    const char* email;
    const char* password;
    const char* message;
  } cases[] = {
      {"", "pw", kMsgNoAccount},          {"a@b.c", "", kMsgNoPassword},
      {"user@nodot", "pw", kMsgNotEmail}, {"first.last@host", "pw", kMsgNotEmail},
      {"x@y.z", "pw", kMsgNoNetwork},
  };
  for (const Case& c : cases) EXPECT_EQ(c.message, try_sign_in(c.email, c.password)) << c.email;
}

TEST_F(SignInFlow, RegistrationMessages) {
  bool new_code = false;
  EXPECT_EQ(kMsgNoCode, try_register("a@b.c", "", 5, "p", "p", &new_code));
  EXPECT_EQ(kMsgWrongCode, try_register("a@b.c", "000004", 5, "p", "p", &new_code));
  EXPECT_TRUE(new_code);
  EXPECT_EQ(kMsgPasswordsDiffer, try_register("a@b.c", "000005", 5, "p", "q", &new_code));
  EXPECT_FALSE(new_code) << "the shown code stays";
  EXPECT_EQ(kMsgNoConfirm, try_register("a@b.c", "5", 5, "p", "", &new_code));
  EXPECT_EQ(kMsgRegistered, try_register("a@b.c", "5", 5, "p", "p", &new_code));
  EXPECT_EQ(kMsgExists, try_register("a@b.c", "5", 5, "p", "p", &new_code));
}

TEST_F(SignInFlow, StoredAccountSignsInOfflineAndFallsBackWhenTheServerIsGone) {
  register_here("off@line.net", "secret");
  sign_in_here("off@line.net", "secret");
  EXPECT_EQ(sync::kSignedInOnline, sync::signin_state());

  // Server unreachable, offline-use flag off: the sign-in falls back to the stored password.
  server_->stop();
  switch_to(a_);
  sign_in_here("off@line.net", "secret");
  EXPECT_EQ(sync::kSignedInOffline, sync::signin_state());

  // Offline-use flag on: no server contact at all; a wrong password is refused.
  switch_to(a_);
  store::account_table().set_offline(0, true);
  store::save_account_table();
  EXPECT_EQ(kMsgWrongPassword, try_sign_in("off@line.net", "wrong"));
  switch_to(a_);
  sign_in_here("off@line.net", "secret");
  EXPECT_EQ(sync::kSignedInOffline, sync::signin_state());
}

// Opening an account applies the frame rates its settings ask for (the store's load sets no
// frame-loop value): the active rate from the high-rate option, and the longer start-up boost
// when the server reported a newer version than this build.
TEST_F(SignInFlow, OpeningAnAccountAppliesTheRatesOfItsSettings) {
  struct Case {
    const char* what;
    bool high_rate;
    int32_t newest;
    int32_t rate, boost;
  } cases[] = {
      {"high rate", true, 0, shell::kHighActiveRate, 0},
      {"normal rate", false, 0, shell::kActiveRate, 0},
      {"this build is the newest", true, shell::kVersionCode, shell::kHighActiveRate, 0},
      {"a newer version is known", false, shell::kVersionCode + 1, shell::kActiveRate, 20},
  };
  ASSERT_EQ(kOpened, open_local());  // the local account's settings file exists from here on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    store::settings().set_high_rate(c.high_rate);
    ASSERT_EQ(store::save_settings(-1), 0);
    switch_to(a_);
    shell::g_shell.active_rate = 0;
    shell::g_shell.boost_seconds = 0;
    store::g_newest_version_code = c.newest;
    ASSERT_EQ(kOpened, open_local());
    EXPECT_EQ(shell::g_shell.active_rate.load(), c.rate);
    EXPECT_EQ(shell::g_shell.boost_seconds.load(), c.boost);
  }
  store::g_newest_version_code = 0;
  shell::g_shell.boost_seconds = 0;

  register_here("rate@x.org", "p");
  shell::g_shell.active_rate = 0;
  sign_in_here("rate@x.org", "p");
  EXPECT_EQ(shell::g_shell.active_rate.load(), shell::kHighActiveRate) << "a new account's default";
}

// The sign-in of an e-mail account starts the timeline repair pass: cases whose month
// timeline was lost are entered again, with their serials.
TEST_F(SignInFlow, SignInReentersCasesTheTimelinesLack) {
  register_here("re@pair.net", "secret");
  sign_in_here("re@pair.net", "secret");
  std::vector<store::Stamp> made;
  for (const char* title : {"one", "two"}) {
    const int k = add_post(0, 0, title, "text");
    ASSERT_GE(k, 0);
    made.push_back(store::case_record(0, 0, k)->own);
  }
  std::vector<std::string> months;
  for (const store::Stamp& s : made)
    months.push_back(platform::native_path(store::timeline_month_path(s.year, s.month)));
  switch_to(a_);
  for (const std::string& month : months) ASSERT_TRUE(std::filesystem::exists(month)) << month;
  for (const std::string& month : months) std::filesystem::remove(month);
  sign_in_here("re@pair.net", "secret");
  store::wait_repair_pass();
  for (const store::Stamp& s : made) EXPECT_GE(store::timeline_find(s), 0) << s.serial;
}

TEST_F(SignInFlow, ThreeAccountsThenAFourthIsRefusedAndDeletionKeepsTheFolder) {
  register_here("one@x.org", "p");
  register_here("two@x.org", "p");
  register_here("three@x.org", "p");
  point_client_nowhere();
  EXPECT_EQ(kMsgLimitSignIn, try_sign_in("four@x.org", "p"));
  bool new_code = false;
  EXPECT_EQ(kMsgLimitRegister, try_register("four@x.org", "1", 1, "p", "p", &new_code));

  const std::string folder = a_.folder + "/account/" + [] {
    char id[16];
    std::snprintf(id, sizeof id, "%08X",
                  static_cast<unsigned>(store::account_table().folder_id(1)));
    return std::string(id);
  }();
  EXPECT_EQ(0, delete_account(1));
  EXPECT_EQ("three@x.org", account_label(1));
  EXPECT_TRUE(std::filesystem::exists(folder));
  EXPECT_EQ(2u, store::account_table().count());
}

}  // namespace
}  // namespace wf::signin::testing
