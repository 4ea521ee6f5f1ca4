// The sign-in screen on the headless backend: typing rules of the fields, Tab and Enter, the
// panels, the account list with its delete marks, the check boxes stored per account, the
// local button. Writes screenshots of both panels, the open list and a message to
// $WF_SCREENSHOTS when that is set.
#include <cstdlib>
#include <string>

#include "draw/graphics.h"
#include "machines.h"
#include "signin/screen.h"
#include "store/accounts.h"
#include "store/sealed.h"
#include "sync/client.h"

namespace wf::signin::testing {
namespace {

class Screen : public TwoMachines {
 protected:
  // SetUp makes machine a_ current before starting the headless graphics, but it does not build
  // the screen. screen() creates it on first use, so a test can change the store before that, as
  // the damaged-table test does.
  void SetUp() override {
    TwoMachines::SetUp();
    switch_to(a_);
    draw::usebackend(draw::BACKEND_HEADLESS);
    draw::initgraph(kScreenWidth, kScreenHeight);
    draw::textbackmode(draw::TEXT_TRANSPARENT);
  }
  // Releases the screen first, then closes the graphics, then the machines, the reverse of SetUp's
  // order.
  void TearDown() override {
    screen_.reset();
    draw::closegraph();
    TwoMachines::TearDown();
  }
  SignInScreen& screen() {
    if (!screen_) screen_ = std::make_unique<SignInScreen>();
    return *screen_;
  }
  // One click is a move, a press and a release at the same point, each passed to the screen's
  // mouse handler.
  void click(int x, int y) {
    screen().mouse({x, y, draw::MOUSE_MOVE, 0, 0});
    screen().mouse({x, y, draw::MOUSE_DOWN, draw::MOUSE_LEFT, 0});
    screen().mouse({x, y, draw::MOUSE_UP, draw::MOUSE_LEFT, 0});
  }
  void type(const char* text) {
    // Each byte is cast to unsigned char so bytes above 127 reach key() as positive codes.
    for (const char* p = text; *p; ++p) screen().key(static_cast<unsigned char>(*p));
  }
  void shot(const char* name) {
    const char* folder = std::getenv("WF_SCREENSHOTS");
    // A frame is drawn even when no folder is set, so drawing runs in every test that calls shot.
    screen().frame();
    if (!folder) return;
    draw::writeimagepng(nullptr, (std::string(folder) + "/" + name + ".png").c_str());
  }
  std::unique_ptr<SignInScreen> screen_;
};

TEST_F(Screen, FieldsTakeTwentyNineBytesAndTabMoves) {
  // 35 typed bytes leave 29 in the field, and pasting 40 bytes into the emptied field also stops
  // at 29.
  type(std::string(35, 'a').c_str());
  EXPECT_EQ(29, screen().fields[kEmail].length());
  screen().key(kKeyTab);
  EXPECT_EQ(kPassword, screen().focus);
  type("pw");
  EXPECT_EQ(2, screen().fields[kPassword].length());
  screen().key(kKeyBackspace);
  EXPECT_STREQ("p", screen().fields[kPassword].text());
  screen().key(kKeyTab);
  EXPECT_EQ(kEmail, screen().focus);
  screen().fields[kEmail].set_text("");
  screen().fields[kEmail].paste(std::string(40, 'b'));
  EXPECT_EQ(29, screen().fields[kEmail].length());
}

TEST_F(Screen, EnterWithAnEmptyEmailShowsTheMessage) {
  point_client_nowhere();
  shot("signin_panel");
  // With the email empty, Enter ends on kMsgNoAccount and the screen stays in sign-in mode.
  screen().key(kKeyEnter);
  screen().wait_sign_in();
  EXPECT_EQ(kMsgNoAccount, screen().sign_message.get());
  EXPECT_EQ(kModeSignIn, screen().mode());
  shot("signin_message");
}

// A damaged account table: the screen opens with the empty list and says why.
TEST_F(Screen, DamagedAccountTableIsToldOnTheSignInLine) {
  // Seven bytes that are not a table are sealed in as the account file, so loading reports
  // kAccountsDamaged. The screen built afterwards shows the reset notice and has no selected
  // account.
  store::write_sealed(store::kAccountTableFile, reinterpret_cast<const uint8_t*>("garbled"), 7);
  EXPECT_EQ(store::kAccountsDamaged, store::load_account_table());
  EXPECT_EQ(store::kAccountTableResetNotice, screen().sign_message.get());
  EXPECT_EQ(-1, screen().selected);
  shot("signin_damaged_table");
}

TEST_F(Screen, RegistrationPanelRegistersAndReturns) {
  click(200, 285);  // register button
  ASSERT_EQ(kModeRegister, screen().mode());
  type("new@user.org");
  screen().key(kKeyTab);
  // Typing back the code the screen shows lets the registration get past that field.
  type(std::to_string(screen().shown_code).c_str());
  screen().key(kKeyTab);
  type("pw1");
  screen().key(kKeyTab);
  type("pw2");
  shot("register_panel");
  // The first press fails because pw2 differs from pw1. After kRegAgain is set to pw1, the second
  // press registers, returns to sign-in and fills the email.
  click(120, 300);  // register
  EXPECT_EQ(kMsgPasswordsDiffer, screen().reg_message.get());
  screen().fields[kRegAgain].set_text("pw1");
  click(120, 300);
  EXPECT_EQ(kModeSignIn, screen().mode());
  EXPECT_EQ(kMsgRegisteredSignIn, screen().sign_message.get());
  EXPECT_STREQ("new@user.org", screen().fields[kEmail].text());
}

TEST_F(Screen, AccountListSelectsDeletesAndKeepsFlagsPerAccount) {
  register_here("one@x.org", "p1");
  register_here("two@x.org", "p2");
  // The accounts take indices 0 and 1 in order of registration, and the box sets the flag only on
  // index 1.
  click(90, 245);  // remember password of the current account (two)
  EXPECT_TRUE(store::account_table().remember(1));
  EXPECT_FALSE(store::account_table().remember(0));
  click(307, 162);  // the list arrow
  ASSERT_TRUE(screen().list_open);
  shot("account_list");
  click(150, 178 + 1 + 15);  // row 0
  EXPECT_FALSE(screen().list_open);
  EXPECT_STREQ("one@x.org", screen().fields[kEmail].text());
  EXPECT_FALSE(screen().remember_box);
  click(307, 162);
  click(63 + 240, 178 + 1 + 15);  // delete mark of row 0
  EXPECT_EQ(1u, store::account_table().count());
  EXPECT_STREQ("two@x.org", screen().fields[kEmail].text());
  EXPECT_TRUE(screen().remember_box);
}

TEST_F(Screen, ClickOnTheEmailTextSelectsItAndTypingReplacesIt) {
  type("old@mail.com");
  // A click on text already in the email field selects all of it, so the next key replaces it.
  click(70, 160);
  EXPECT_EQ(ui::kSelectAll, screen().fields[kEmail].select);
  type("x");
  EXPECT_STREQ("x", screen().fields[kEmail].text());
}

TEST_F(Screen, LocalButtonOpensTheLocalAccount) {
  point_client_nowhere();
  // The local button reaches kModeDone and the local signed-in state even with the client pointed
  // nowhere.
  click(280, 285);
  screen().wait_sign_in();
  EXPECT_EQ(kModeDone, screen().mode());
  EXPECT_EQ(sync::kSignedInLocal, sync::signin_state());
}

}  // namespace
}  // namespace wf::signin::testing
