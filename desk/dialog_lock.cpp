// The lock password dialogs: set (3) and change (4) the lock password, and unlock (5) the
// locked desk. An e-mail account's lock password is its sign-in password (the change goes to
// the sync client's password change); the local account, which has no server, keeps its own,
// sealed in its folder. Every account kind needs its password to unlock, compared byte for
// byte; the entries are drawn only as their masked copies.
#include <cstring>
#include <mutex>
#include <string>

#include "desk/dialog_host.h"
#include "desk/parts.h"
#include "desk/sync_hooks.h"
#include "store/accounts.h"

namespace wf::dialogs {

namespace {

constexpr draw::color_t kPlaceholderColour = 0xB8B0A5;
constexpr draw::color_t kSetMessageColour = 0xFCFCFC;
constexpr draw::color_t kMessageColour = 0xFCFC54;

bool local_account() { return sign_in_state() == kSignedInLocal; }

// Makes `text` the lock password: written at once for the local account, handed to the
// sync client's password change for an e-mail account. 0, or a failure message.
int store_lock_password(const char* text) {
  if (!local_account()) {
    start_password_change(text);
    return 0;
  }
  return store::set_local_lock_password(text) == 0 ? 0 : kMessageNotSaved;
}

bool same(const ui::TextEntry& a, const ui::TextEntry& b) {
  return a.length() == b.length() && std::memcmp(a.text(), b.text(), size_t(a.length())) == 0;
}

bool equals(const ui::TextEntry& a, const std::string& b) {
  return size_t(a.length()) == b.size() && std::memcmp(a.text(), b.data(), b.size()) == 0;
}

}  // namespace

std::string lock_password() {
  if (local_account()) return store::local_lock_password();
  std::lock_guard<std::recursive_mutex> hold(store::account_lock());
  store::AccountTable& t = store::account_table();
  return t.password(t.current());
}

bool has_lock_password() {
  const desk::DeskServices& s = desk::g_desk_services;
  return s.has_lock_password ? s.has_lock_password() : !lock_password().empty();
}

void DialogHost::update_lock(const ui::Pointer& p) {
  if (p.released && number != kDialogUnlock) click_entries(p.x, p.y, 0, 193, 0, 30);
  update_masks();
}

void DialogHost::draw_lock() {
  if (number == kDialogUnlock) {
    draw::putimage(box.left, box.top, pictures[kUnlockBox]);
    draw::FONTDESC font{};
    font.height = 14;
    font.quality = draw::FONT_ANTIALIASED;
    std::strcpy(font.face, "宋体");
    draw::choosefont(&font);
    if (entries[0].empty()) {
      draw::linecolor(kPlaceholderColour);
      draw::drawtext(entry_pos[0].x, entry_pos[0].y, "请输入解锁密码");
    } else {
      draw::linecolor(0x000000);
      draw::drawtext(entry_pos[0].x, entry_pos[0].y, masked[0]);
    }
    draw_caret();
    draw_message(box.left + 4, box.top + 50, -18, kMessageColour);
    return;
  }
  draw_common();
  for (int i = 0; i < entry_count; ++i) draw_entry(i, masked[i], 0x000000);
  draw_caret();
  if (number == kDialogSetPassword)
    draw_message(box.left + 4, box.top + 145, -15, kSetMessageColour);
  else
    draw_message(box.left + 4, box.top + 195, -15, kMessageColour);
}

void DialogHost::commit_set_password() {
  const ui::TextEntry &fresh = entries[0], &repeat = entries[1];
  if (!fresh.empty() && same(fresh, repeat)) {
    const bool then_lock = argument == kSetThenLock;
    const int failed = store_lock_password(std::string(fresh.text()).c_str());
    if (failed != 0) {
      message = failed;
      return;
    }
    close();
    if (then_lock && has_lock_password()) desk::lock_desk();
    return;
  }
  message = fresh.empty() && repeat.empty() ? kMessageNoNewPassword : kMessageRepeatDiffers;
}

void DialogHost::commit_reset_password() {
  if (!equals(entries[0], lock_password())) {
    message = kMessageWrongOld;
    return;
  }
  if (same(entries[1], entries[2])) {
    const int failed = store_lock_password(std::string(entries[1].text()).c_str());
    if (failed != 0) {
      message = failed;
      return;
    }
    close();
    return;
  }
  message = kMessageRepeatDiffers;
}

void DialogHost::commit_unlock() {
  if (!equals(entries[0], lock_password())) {
    message = kMessageWrongUnlock;
    return;
  }
  close();
  desk::unlock_desk();
}

}  // namespace wf::dialogs
