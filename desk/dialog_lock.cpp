// The lock password dialogs: set (3) and change (4) the account's password, which go to the
// sync client's password change, and unlock (5) the locked desk. Passwords are compared byte
// for byte with the account table's password of the signed-in account; the entries are
// drawn only as their masked copies.
#include <cstring>
#include <mutex>
#include <string>

#include "desk/parts.h"
#include "desk/dialog_host.h"
#include "desk/sync_hooks.h"
#include "store/accounts.h"

namespace wf::dialogs {

namespace {

constexpr draw::color_t kPlaceholderColour = 0xB8B0A5;
constexpr draw::color_t kSetMessageColour = 0xFCFCFC;
constexpr draw::color_t kMessageColour = 0xFCFC54;

std::string stored_password() {
  std::lock_guard<std::recursive_mutex> hold(store::account_lock());
  store::AccountTable& t = store::account_table();
  return t.password(t.current());
}

bool same(const ui::TextEntry& a, const ui::TextEntry& b) {
  return a.length() == b.length() && std::memcmp(a.text(), b.text(), size_t(a.length())) == 0;
}

bool equals(const ui::TextEntry& a, const std::string& b) {
  return size_t(a.length()) == b.size() && std::memcmp(a.text(), b.data(), b.size()) == 0;
}

}  // namespace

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
    start_password_change(std::string(fresh.text()).c_str());
    close();
    return;
  }
  message = fresh.empty() && repeat.empty() ? kMessageNoNewPassword : kMessageRepeatDiffers;
}

void DialogHost::commit_reset_password() {
  if (!equals(entries[0], stored_password())) {
    message = kMessageWrongOld;
    return;
  }
  if (same(entries[1], entries[2])) {
    start_password_change(std::string(entries[1].text()).c_str());
    close();
    return;
  }
  message = kMessageRepeatDiffers;
}

void DialogHost::commit_unlock() {
  if (sign_in_state() == kSignedInOnline && !equals(entries[0], stored_password())) {
    message = kMessageWrongUnlock;
    return;
  }
  close();
  desk::unlock_desk();
}

}  // namespace wf::dialogs
