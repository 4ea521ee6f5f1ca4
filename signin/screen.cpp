// The sign-in screen's frame: keys into the focused field, pointer on buttons, fields, list
// and check boxes, and the drawing of both panels over the starfield.
#include "signin/screen.h"

#include <cstdio>
#include <cstring>

#include "state/globals.h"
#include "store/accounts.h"
#include "store/rng.h"
#include "sync/client.h"
#include "sync/frame.h"
#include "ui/skin_table.h"

namespace wf::signin {
namespace {

constexpr uint32_t kMessageColour = 0xFCFC54;
constexpr uint32_t kPlaceholderColour = 0x646464;
constexpr uint32_t kTextColour = 0xFCFCFC;
// Text colour of the code field once its number equals the shown code.
constexpr uint32_t kCodeMatchColour = 0x54FC54;
constexpr uint32_t kStarDark = 0x45332C;
constexpr uint32_t kStarLight = 0xDACDC5;
constexpr uint32_t kListFrame = 0xCCCCCC;
constexpr uint32_t kWindowFrame = 0x3C3C3C;
// kRowH is the height of each account-list row. The list is kRowH times rows plus 2 high, so three
// entries give 92 pixels.
constexpr int kFieldW = 260, kFieldH = 33, kRowH = 30;

// Rect keeps the x, y, width, height form. Hit tests go through ui::Box::at, so hit follows
// whatever edge rule Box::contains has.
struct Rect {
  int x, y, w, h;
  ui::Box box() const { return ui::Box::at(x, y, w, h); }
  bool hit(int px, int py) const { return box().contains(px, py); }
};

// Sign-in panel.
constexpr Rect kEmailBox{63, 146, kFieldW, kFieldH};
// The arrow lies inside the right end of the e-mail box (x 292..321 within 63..322). A press on it
// therefore also focuses the e-mail field, unless the list is open.
constexpr Rect kArrow{292, 147, 30, 30};
constexpr Rect kPasswordBox{63, 192, kFieldW, kFieldH};
constexpr Rect kRemember{65, 238, 70, 13};
constexpr Rect kOffline{150, 238, 70, 13};
constexpr Rect kSignInButton{63, 270, 100, 32};
constexpr Rect kRegisterButton{174, 270, 69, 32};
constexpr Rect kLocalButton{254, 270, 69, 32};
// The list starts at y 178, one pixel above the e-mail box's bottom at 146+33=179, so the two
// overlap by one row.
constexpr int kListX = 63, kListY = 178;
// Registration panel.
constexpr Rect kRegEmailBox{63, 115, kFieldW, kFieldH};
constexpr Rect kCodeBox{63, 161, 125, kFieldH};
constexpr Rect kShownCode{198, 161, 125, kFieldH};
constexpr Rect kRegPasswordBox{63, 207, kFieldW, kFieldH};
// The confirm box starts at 238, but the password box spans 207..239, so the two overlap by two
// rows. The press loop visits the password rect before the confirm rect, so a press in that strip
// ends with focus on confirm.
constexpr Rect kRegAgainBox{63, 238, kFieldW, kFieldH};
constexpr Rect kDoRegister{63, 284, 125, 32};
constexpr Rect kBack{198, 284, 125, 32};
// Title bar.
constexpr Rect kMinimise{295, 0, 45, 20};
constexpr Rect kClose{341, 0, 45, 20};

// The three rule sets differ in copy and paste. Secret rules turn both off, plain rules turn off
// only paste, and the e-mail rules leave both at their defaults.
const ui::EntryRules kEmailRules{.up_down_move = true};
const ui::EntryRules kSecretRules{.copy = false, .paste = false, .up_down_move = true};
const ui::EntryRules kPlainRules{.paste = false, .up_down_move = true};

// f is used directly as the index, so the order of this array must follow the field numbering.
const Rect& field_rect(int f) {
  static const Rect rects[kFieldCount] = {kEmailBox, kPasswordBox,    kRegEmailBox,
                                          kCodeBox,  kRegPasswordBox, kRegAgainBox};
  return rects[f];
}

// The sign-in e-mail field gets the e-mail rules and the three password boxes get the secret
// rules. The registration e-mail and the code fall to the plain rules.
const ui::EntryRules& rules_of(int f) {
  if (f == kEmail) return kEmailRules;
  if (f == kPassword || f == kRegPassword || f == kRegAgain) return kSecretRules;
  return kPlainRules;
}

// Row r of the list shows entry r, and there are count() rows.
int account_rows() { return static_cast<int>(store::account_table().count()); }

}  // namespace

SignInScreen::SignInScreen() {
  // The code field is limited to kCodeMaximum; every other field uses kFieldMaximum.
  for (int f = 0; f < kFieldCount; ++f)
    fields[f].reset(f == kRegCode ? kCodeMaximum : kFieldMaximum);
  for (Star& s : stars_) {
    // Stars lie within 0..339 by 0..329, with a period of 1..100. A star with period p draws the
    // dark colour on each p-th frame, so a period of 1 is always dark.
    s.x = static_cast<int>(static_cast<uint32_t>(store::next_general_rng()) % 340);
    s.y = static_cast<int>(static_cast<uint32_t>(store::next_general_rng()) % 330);
    s.period = 1 + static_cast<int>(static_cast<uint32_t>(store::next_general_rng()) % 100);
  }
  // A code is drawn before the first frame, so the registration panel always has a number to show.
  new_code();
  std::lock_guard<std::recursive_mutex> hold(store::account_lock());
  // A damaged account table was set aside and every account signs in again: say so.
  if (std::string notice = store::account_table_notice(); !notice.empty()) sign_message.set(notice);
  const int cur = store::account_table().current();
  // The table's current entry is preselected only while it is still used. This fills the e-mail,
  // the password and both boxes just as a list click does.
  if (cur >= 0 && store::account_table().used(cur)) select_account(cur);
}

SignInScreen::~SignInScreen() {
  // The worker captures this and writes its members, so it is joined before anything else is torn
  // down. The cached images are dropped after that.
  wait_sign_in();
  for (auto& [name, img] : images_) draw::dropimage(img);
}

// Each skin image is loaded once per name and kept in images_ until the screen is destroyed.
draw::PIMAGE SignInScreen::image(const char* name) {
  auto it = images_.find(name);
  if (it != images_.end()) return it->second;
  draw::PIMAGE img = desk::new_skin_image(name);
  images_[name] = img;
  return img;
}

void SignInScreen::new_code() {
  // The range is 0..999999. The code is drawn with %06d, so 42 shows as 000042.
  shown_code = static_cast<int>(static_cast<uint32_t>(store::next_general_rng()) % 1000000);
}

void SignInScreen::set_mode(int m) {
  mode_ = m;
  // Switching panels closes the list and moves focus to the first field of the new panel.
  list_open = false;
  focus = m == kModeRegister ? kRegEmail : kEmail;
}

// ---- Accounts ----

void SignInScreen::select_account(int index) {
  std::lock_guard<std::recursive_mutex> hold(store::account_lock());
  store::AccountTable& t = store::account_table();
  // An unused index leaves the selection and all fields as they were.
  if (!t.used(index)) return;
  const bool changed = index != selected;
  selected = index;
  fields[kEmail].set_text(account_label(index));
  // With remember on, the stored remembered password fills the field. With it off, the field is
  // cleared only when the selection changed, so clicking the same entry keeps what was typed.
  if (t.remember(index))
    fields[kPassword].set_text(t.remembered_password(index));
  else if (changed)
    fields[kPassword].set_text("");
  remember_box = t.remember(index);
  offline_box = t.offline(index);
}

void SignInScreen::delete_account_row(int row) {
  const int next = delete_account(row);
  // selected is reset before select_account, so select_account always sees a change and clears the
  // password when the next entry does not remember one.
  selected = -1;
  if (next >= 0) {
    select_account(next);
  } else {
    fields[kEmail].set_text("");
    fields[kPassword].set_text("");
    remember_box = offline_box = false;
  }
}

void SignInScreen::toggle_remember() {
  std::lock_guard<std::recursive_mutex> hold(store::account_lock());
  store::AccountTable& t = store::account_table();
  // Without a selection, the flag is written to entry 0. Turning remember off also erases the
  // remembered password, and the table is saved at once.
  const int i = selected >= 0 ? selected : 0;
  remember_box = !remember_box;
  t.set_remember(i, remember_box);
  if (!remember_box) t.set_remembered_password(i, "");
  store::save_account_table();
}

void SignInScreen::toggle_offline() {
  offline_box = !offline_box;
  if (selected < 0) return;  // only its look without an account
  std::lock_guard<std::recursive_mutex> hold(store::account_lock());
  store::account_table().set_offline(selected, offline_box);
  store::save_account_table();
}

// ---- Sign-in thread and registration ----

void SignInScreen::start_sign_in(int argument) {
  // The exchange makes a second press return while a thread runs. A finished thread is joined
  // before the handle is reassigned, because assigning to a joinable std::thread calls
  // std::terminate.
  if (busy_.exchange(true)) return;
  if (worker_.joinable()) worker_.join();
  // The fields are copied by value, so typing while the thread runs does not change what signs in.
  const std::string email = fields[kEmail].text();
  const std::string password = fields[kPassword].text();
  const int start_selection = selected;
  worker_ = std::thread([this, argument, email, password, start_selection] {
    int sel = start_selection;
    // Argument -1 opens the local account. Any other value signs in with the copies, writing its
    // messages to sign_message, which the drawing thread reads under that line's mutex.
    const int rc = argument == -1 ? open_local() : sign_in(email, password, &sel, &sign_message);
    thread_selection_ = sel;  // taken over by the screen's own thread
    if (rc == kOpened) mode_ = kModeDone;
    // busy_ clears last, after the selection and mode_ are written. frame() takes
    // thread_selection_ only once busy() is false.
    busy_ = false;
  });
}

void SignInScreen::wait_sign_in() {
  if (worker_.joinable()) worker_.join();
  // The exchange takes the worker's selection once and leaves the no-change marker, so neither
  // this call nor frame() applies it twice.
  const int sel = thread_selection_.exchange(kNoSelectionChange);
  if (sel != kNoSelectionChange) selected = sel;
}

void SignInScreen::press_register() {
  int sel = selected;
  bool ask_new_code = false;
  // Registration runs on the screen's own thread, so the frame waits here through the whole server
  // exchange.
  const int rc = register_account(fields[kRegEmail].text(), fields[kRegCode].text(), shown_code,
                                  fields[kRegPassword].text(), fields[kRegAgain].text(), &sel,
                                  &ask_new_code, &reg_message);
  // A wrong code draws a new number even though the call refused.
  if (ask_new_code) new_code();
  if (rc != kOpened) return;
  selected = sel;
  sign_message.set(kMsgRegisteredSignIn);
  // On success the sign-in panel gets the registered e-mail and an empty password, and every
  // registration field is cleared.
  fields[kEmail].set_text(fields[kRegEmail].text());
  fields[kPassword].set_text("");
  for (int f = kRegEmail; f <= kRegAgain; ++f) fields[f].set_text("");
  set_mode(kModeSignIn);
}

// ---- Input ----

void SignInScreen::key(int code) {
  if (mode() == kModeDone) return;
  const bool sign = mode() == kModeSignIn;
  const int first = sign ? kEmail : kRegEmail;
  const int last = sign ? kPassword : kRegAgain;
  // Keys go only to the visible panel's fields. A focus left outside that range, for example by
  // the other panel, moves to the panel's first field first.
  if (focus < first || focus > last) focus = first;
  const ui::EntryKey what = fields[focus].key(code, rules_of(focus));
  // Tab moves forward and wraps from the last field back to the first.
  if (what == ui::EntryKey::Tab) focus = focus == last ? first : focus + 1;
  // Enter starts a sign-in only on the sign-in panel, and only while no thread runs.
  if (what == ui::EntryKey::Enter && sign && !busy()) start_sign_in(0);
}

// Controls are the areas where a press does not start a window drag: the title buttons, the
// visible panel's boxes and buttons, and the open list.
bool SignInScreen::on_control(int x, int y) const {
  if (kMinimise.hit(x, y) || kClose.hit(x, y)) return true;
  if (mode() == kModeSignIn) {
    for (const Rect& r : {kEmailBox, kArrow, kPasswordBox, kRemember, kOffline, kSignInButton,
                          kRegisterButton, kLocalButton})
      if (r.hit(x, y)) return true;
    if (list_open && Rect{kListX, kListY, kFieldW, kRowH * account_rows() + 2}.hit(x, y))
      return true;
    return false;
  }
  for (const Rect& r :
       {kRegEmailBox, kCodeBox, kShownCode, kRegPasswordBox, kRegAgainBox, kDoRegister, kBack})
    if (r.hit(x, y)) return true;
  return false;
}

void SignInScreen::drag_window(const draw::MOUSEREC& m) {
  if (!dragging_ || !(m.kind & draw::MOUSE_MOVE)) return;
  if (++drag_moves_ % 2 != 0) return;  // each second move event
  draw::HWINDOW w = draw::windowhandle();
  if (!w) return;
  int wx = 0, wy = 0;
  draw::window_position(w, &wx, &wy);
  // The window shifts by the pointer's offset from the press point in client coordinates, which
  // keeps the press point under the pointer.
  draw::window_move(w, wx + m.x - drag_x_, wy + m.y - drag_y_);
}

void SignInScreen::mouse(const draw::MOUSEREC& m) {
  pointer_.x = m.x;
  pointer_.y = m.y;
  pointer_.released = false;
  // A left press starts a drag only off the controls, and it focuses a field under the pointer.
  // Buttons act on release, not here.
  if (m.kind & draw::MOUSE_DOWN && m.flags & draw::MOUSE_LEFT) {
    pointer_.held = true;
    if (!on_control(m.x, m.y)) {
      dragging_ = true;
      drag_x_ = m.x;
      drag_y_ = m.y;
      drag_moves_ = 0;
    }
    for (int f = 0; f < kFieldCount; ++f) {
      const bool panel_field = mode() == kModeSignIn ? f <= kPassword : f >= kRegEmail;
      if (!panel_field || !field_rect(f).hit(m.x, m.y)) continue;
      // While the list is open, a press on the e-mail box leaves focus where it is.
      if (f == kEmail && list_open) continue;
      focus = f;
      // Any press left of 63+10+7 times length selects all; for 10 characters that is x below 143.
      // A press further right places the caret from the press's offset inside the field.
      if (f == kEmail && !fields[f].empty() && m.x < kEmailBox.x + 10 + 7 * fields[f].length())
        fields[f].select = ui::kSelectAll;
      else
        fields[f].place_caret(m.x - field_rect(f).x - 10);
    }
    return;
  }
  if (m.kind & draw::MOUSE_MOVE) {
    drag_window(m);
    return;
  }
  // Every event other than a release ends here. A release clears the held state and any drag, then
  // acts.
  if (!(m.kind & draw::MOUSE_UP)) return;
  pointer_.held = false;
  dragging_ = false;
  const int x = m.x, y = m.y;
  if (kClose.hit(x, y)) {
    closed = true;
    return;
  }
  if (kMinimise.hit(x, y)) {
    draw::window_minimise(draw::windowhandle());
    return;
  }
  // Registration buttons act even while a sign-in thread runs; only the sign-in panel below is
  // locked by busy().
  if (mode() == kModeRegister) {
    if (kShownCode.hit(x, y)) new_code();
    if (kBack.hit(x, y)) set_mode(kModeSignIn);
    if (kDoRegister.hit(x, y)) press_register();
    return;
  }
  if (busy()) return;
  // An open list closes on any release. A row click selects or deletes that row, and a click on
  // the arrow only closes the list rather than reopening it.
  if (list_open) {
    const int rows = account_rows();
    const Rect list{kListX, kListY, kFieldW, kRowH * rows + 2};
    list_open = false;
    if (list.hit(x, y)) {
      // For example, y=240 gives (240-178-1)/30 = 2, which is the third entry.
      const int row = (y - kListY - 1) / kRowH;
      if (row < 0 || row >= rows) return;
      // The delete mark spans x 301..320, which is kListX+238 up to kListX+258.
      if (x >= kListX + 238 && x < kListX + 258)
        delete_account_row(row);
      else
        select_account(row);
      return;
    }
    if (kArrow.hit(x, y)) return;
  }
  if (kArrow.hit(x, y)) {
    // The list opens only when there is at least one entry.
    list_open = account_rows() > 0;
  } else if (kRemember.hit(x, y)) {
    toggle_remember();
  } else if (kOffline.hit(x, y)) {
    toggle_offline();
  } else if (kSignInButton.hit(x, y)) {
    start_sign_in(0);
  } else if (kRegisterButton.hit(x, y)) {
    // Opening registration clears its fields and its message.
    for (int f = kRegEmail; f <= kRegAgain; ++f) fields[f].set_text("");
    reg_message.set("");
    set_mode(kModeRegister);
  } else if (kLocalButton.hit(x, y)) {
    start_sign_in(-1);
  }
}

// ---- Drawing ----

void SignInScreen::draw_button(int x, int y, int w, int h, const char* base, int first, int states,
                               bool enabled) {
  const ui::ButtonResult b = ui::button(ui::Box::at(x, y, w, h), pointer_, enabled);
  int state = b.state;
  // A disabled button with more than three images uses state 3. The image name is base_index, so
  // TOLOG with first 4 and state 1 loads TOLOG_5.
  if (!enabled && states > 3) state = 3;
  char name[32];
  std::snprintf(name, sizeof name, "%s_%d", base, first + state);
  draw::putimage(x, y, image(name));
}

void SignInScreen::draw_field(Field f, int x, int y, int w, const char* normal, const char* focused,
                              const char* placeholder, bool secret, uint32_t colour) {
  // A field looks hot while it is focused or under the pointer.
  const bool hot = focus == f || ui::Box::at(x, y, w, kFieldH).contains(pointer_.x, pointer_.y);
  draw::putimage(x, y, image(hot ? focused : normal));
  draw::choosefont(-16, 7, "Consolas");
  const ui::TextEntry& e = fields[f];
  if (e.empty()) {
    draw::linecolor(kPlaceholderColour);
    draw::drawtext(x + 10, y + 8, placeholder);
  } else {
    // Secret fields show one asterisk per character.
    std::string shown = secret ? std::string(static_cast<size_t>(e.length()), '*') : e.text();
    if (e.select == ui::kSelectAll) {
      draw::fillcolor(colour);
      // Select-all draws a bar in the field's colour, 7 pixels per character, with black text over
      // it.
      draw::fillrect(x + 10, y + 8, x + 10 + 7 * e.length(), y + 24);
      draw::linecolor(0x000000);
    } else {
      draw::linecolor(colour);
    }
    draw::drawtext(x + 10, y + 8, shown.c_str());
  }
  // The caret shows for 30 frames, then hides for 30, counted by frame_counter.
  if (focus == f && (frame_counter / 30) % 2 == 0) {
    draw::linecolor(kTextColour);
    const int cx = x + 10 + 7 * e.caret();
    draw::drawline(cx, y + 8, cx, y + 23);
  }
}

void SignInScreen::draw_list() {
  const int rows = account_rows();
  const int h = kRowH * rows + 2;
  for (int r = 0; r < rows; ++r) {
    const int ry = kListY + 1 + r * kRowH;
    const bool hover = Rect{kListX, ry, kFieldW, kRowH}.hit(pointer_.x, pointer_.y);
    if (hover) {
      draw::putimage(kListX, ry, image("NAME_3"));
      const bool on_mark = Rect{kListX + 238, ry + 5, 20, 20}.hit(pointer_.x, pointer_.y);
      // A hovered row shows its delete mark, with the pressed image while the pointer is held on
      // it.
      draw::putimage_transparent(
          nullptr, image(on_mark ? (pointer_.held ? "ACCDEL_2" : "ACCDEL_1") : "ACCDEL_0"),
          kListX + 238, ry + 5, 0);
    } else {
      draw::putimage_alphablend(nullptr, image("NAME_4"), kListX, ry, 207);
    }
    draw::choosefont(-16, 7, "Consolas");
    draw::linecolor(kTextColour);
    draw::drawtext(kListX + 10, ry + 7, account_label(r).c_str());
  }
  draw::linecolor(kListFrame);
  draw::framerect(kListX, kListY, kListX + kFieldW, kListY + h);
}

void SignInScreen::draw() {
  ++frame_counter;
  draw::putimage(0, 0, image("LOGIN_BACK"));
  for (const Star& s : stars_)
    draw::plotpixel(s.x, s.y, frame_counter % s.period == 0 ? kStarDark : kStarLight);
  draw::linecolor(kTextColour);
  draw::choosefont(-30, 0, "微软雅黑");
  draw::drawtext(63, 58, "Wrenfield");
  draw::choosefont(-13, 0, "微软雅黑");
  char version[32];
  std::snprintf(version, sizeof version, "SE %d.%d.%d", shell::kVersionMajor, shell::kVersionMinor,
                shell::kVersionPatch);
  draw::drawtext(240, 58, version);
  draw_button(kMinimise.x, kMinimise.y, kMinimise.w, kMinimise.h, "TOP_MIN", 0, 3, true);
  draw_button(kClose.x, kClose.y, kClose.w, kClose.h, "TOP_CLOSE", 0, 3, true);

  if (mode() != kModeRegister) {
    draw_field(kEmail, kEmailBox.x, kEmailBox.y, kFieldW, "NAME_0", "NAME_1", "用户名 (Email)",
               false, kTextColour);
    draw_button(kArrow.x, kArrow.y, kArrow.w, kArrow.h, "LOGIN_AW", 0, 3, true);
    draw_field(kPassword, kPasswordBox.x, kPasswordBox.y, kFieldW, "PASSWD_0", "PASSWD_1", "密码",
               true, kTextColour);
    draw::putimage(65, 238,
                   image(remember_box                            ? "CHECK_BOX_2"
                         : kRemember.hit(pointer_.x, pointer_.y) ? "CHECK_BOX_1"
                                                                 : "CHECK_BOX_0"));
    draw::putimage(150, 238,
                   image(offline_box                            ? "CHECK_BOX_2"
                         : kOffline.hit(pointer_.x, pointer_.y) ? "CHECK_BOX_1"
                                                                : "CHECK_BOX_0"));
    draw::choosefont(-12, 0, "微软雅黑");
    draw::linecolor(kTextColour);
    draw::drawtext(83, 235, "记住密码");
    draw::drawtext(168, 235, "离线使用");
    const bool enabled = !busy();
    // When the offline box is ticked, the sign-in button's images start at index 4, so it draws
    // from a second set.
    draw_button(kSignInButton.x, kSignInButton.y, kSignInButton.w, kSignInButton.h, "TOLOG",
                offline_box ? 4 : 0, 4, enabled);
    draw_button(kRegisterButton.x, kRegisterButton.y, kRegisterButton.w, kRegisterButton.h, "TOREG",
                0, 4, enabled);
    draw_button(kLocalButton.x, kLocalButton.y, kLocalButton.w, kLocalButton.h, "TOLOCAL", 0, 4,
                enabled);
    draw::choosefont(-13, 0, "微软雅黑");
    draw::linecolor(kMessageColour);
    std::string line = sign_message.get();
    // While the thread runs and the sync client is busy, the sync status replaces the message.
    if (busy() && sync::sync_busy()) line = sync::sync_status();
    draw::drawtext(65, 318, line.c_str());
    if (list_open) draw_list();
  } else {
    draw_field(kRegEmail, kRegEmailBox.x, kRegEmailBox.y, kFieldW, "NAME_0", "NAME_1",
               "用户名 (Email)", false, kTextColour);
    char code[16];
    std::snprintf(code, sizeof code, "%06d", shown_code);
    // atoi ignores leading zeros, so typing 42 matches a shown 000042 and turns the field the
    // match colour.
    const bool match =
        !fields[kRegCode].empty() && std::atoi(fields[kRegCode].text()) == shown_code;
    draw_field(kRegCode, kCodeBox.x, kCodeBox.y, kCodeBox.w, "ICODE_BOX_0", "ICODE_BOX_1", "校验码",
               false, match ? kCodeMatchColour : kTextColour);
    draw::choosefont(-20, 0, "Consolas");
    draw::linecolor(kTextColour);
    std::snprintf(code, sizeof code, "<< %06d", shown_code);
    draw::drawtext(206, 168, code);
    draw_field(kRegPassword, kRegPasswordBox.x, kRegPasswordBox.y, kFieldW, "PASSWD_0", "PASSWD_1",
               "密码", true, kTextColour);
    draw_field(kRegAgain, kRegAgainBox.x, kRegAgainBox.y, kFieldW, "PASSWD_0", "PASSWD_1",
               "确认密码", true, kTextColour);
    draw_button(kDoRegister.x, kDoRegister.y, kDoRegister.w, kDoRegister.h, "TOREG", 4, 3, true);
    draw_button(kBack.x, kBack.y, kBack.w, kBack.h, "TOCANCEL", 0, 3, true);
    draw::choosefont(-13, 0, "微软雅黑");
    draw::linecolor(kMessageColour);
    draw::drawtext(67, 330, reg_message.get().c_str());
  }
  draw::putimage_alphablend(nullptr, image("LOGIN_BACK_2"), 0, 362, 159);
  draw::linecolor(kWindowFrame);
  draw::framerect(0, 0, kScreenWidth - 1, kScreenHeight - 1);
}

int SignInScreen::frame() {
  // The worker's selection is taken over only after the worker finished, so only this thread
  // writes selected here.
  if (!busy()) {
    const int sel = thread_selection_.exchange(kNoSelectionChange);
    if (sel != kNoSelectionChange) selected = sel;
  }
  while (draw::keypending()) key(draw::nextkey());
  while (draw::mousepending()) mouse(draw::nextmouse());
  draw::clearimage();
  draw();
  return mode();
}

bool SignInScreen::run() {
  // The loop ends on kModeDone, a closed window or the close button. It returns true only when an
  // account opened.
  while (draw::windowopen() && !closed) {
    if (frame() == kModeDone) return true;
    draw::framepace(60);
  }
  return false;
}

bool run_signin_screen() {
  // The sync client starts and the account table loads before the screen is built, because the
  // constructor reads the table's current entry and notice.
  sync::start_sync_client();
  store::load_account_table();
  int work_w = 0, work_h = 0;
  draw::desktop_workarea(&work_w, &work_h);
  // The screen is centred in the work area.
  draw::graphmode(draw::GRAPH_NOBORDER | draw::GRAPH_MANUAL | draw::GRAPH_NOEXIT,
                  work_w / 2 - kScreenWidth / 2, work_h / 2 - kScreenHeight / 2);
  draw::initgraph(kScreenWidth, kScreenHeight);
  char title[64];
  std::snprintf(title, sizeof title, "Wrenfield Standard Edition %d.%d.%d", shell::kVersionMajor,
                shell::kVersionMinor, shell::kVersionPatch);
  draw::graphtitle(title);
  draw::textbackmode(draw::TEXT_TRANSPARENT);
  SignInScreen screen;
  const bool opened = screen.run();
  // A running thread is waited for even after a close, so no sign-in thread outlives the screen.
  screen.wait_sign_in();
  // The window is hidden only when an account opened.
  if (opened) draw::hidegraph();
  return opened;
}

}  // namespace wf::signin
