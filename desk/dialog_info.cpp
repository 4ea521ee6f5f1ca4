// The dialogs that show or send information: the about panel (9), the feedback form (10),
// sent through the sync client when signed in online, the start notice (11), shown once per
// notice id, and the traffic statistics box (13). Also the reads of the sign-in and the sync
// client through the desk's services table (sync_hooks.h).
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "desk/desk.h"
#include "desk/dialog_host.h"
#include "desk/parts.h"
#include "desk/sync_hooks.h"
#include "state/desk_state.h"
#include "state/globals.h"
#include "store/accounts.h"
#include "store/datastore.h"
#include "store/settings.h"
#include "store/stamp.h"

namespace wf::dialogs {

namespace {

constexpr draw::color_t kLight = 0xFCFCFC;
constexpr draw::color_t kNoticeColour = 0xFCFC54;
constexpr draw::color_t kPlaceholder = 0x8E8E8E;
constexpr double kMegabyte = 1048576.0;
constexpr char kSiteHost[] = "www.wrenfield.net";

const char* const kFeedbackPlaceholders[2] = {"您的称呼, 或其他联系方式（可多留, 也可以不填写）",
                                              "想法, 建议或遇到的问题等等, 最多 55 个字"};

}  // namespace

// ---- The sign-in and the sync client, through the desk's services table ----

int sign_in_state() {
  // Each reader below goes through g_desk_services, whose hooks may be null, so each one has a
  // fallback for a missing hook.
  const desk::DeskServices& s = desk::g_desk_services;
  // A missing sign_in_state hook counts as kSignedInNone, so the fallback on the next line also
  // covers a services table with no sign-in at all.
  const int state = s.sign_in_state ? s.sign_in_state() : kSignedInNone;
  if (state == kSignedInNone)  // no sign-in ran (the local account opened directly)
    return store::g_store.local_account ? kSignedInLocal : kSignedInOffline;
  return state;
}

int start_password_change(const char* new_password) {
  const desk::DeskServices& s = desk::g_desk_services;
  // Returns -1 without a change_password hook, otherwise the hook's own result;
  // store_lock_password in dialog_lock.cpp ignores this value and reports 0.
  return s.change_password ? s.change_password(new_password) : -1;
}

int start_feedback(const char* contact, const char* message) {
  const desk::DeskServices& s = desk::g_desk_services;
  // Returns -1 without a send_feedback hook; commit_feedback ignores the result and closes the
  // dialog either way.
  return s.send_feedback ? s.send_feedback(contact, message) : -1;
}

void read_traffic(int64_t* upload, int64_t* download) {
  *upload = *download = 0;
  if (desk::g_desk_services.traffic) desk::g_desk_services.traffic(upload, download);
}

int received_notice(char* text, size_t capacity) {
  // The text is emptied first when there is room, so a caller never reads stale text; a capacity
  // of 0 leaves it alone. A negative result means no notice.
  if (capacity > 0) text[0] = 0;
  if (!desk::g_desk_services.notice) return -1;
  return desk::g_desk_services.notice(text, capacity);
}

std::string signed_in_email() {
  std::string email = desk::g_desk_services.signed_in_email
                          ? desk::g_desk_services.signed_in_email()
                          : std::string();
  // A non-empty address from the hook wins; otherwise the current account's e-mail is read from
  // the account table under the recursive account lock.
  if (!email.empty()) return email;
  std::lock_guard<std::recursive_mutex> hold(store::account_lock());
  store::AccountTable& t = store::account_table();
  return t.email(t.current());
}

// ---- About ----

void DialogHost::draw_about_texts() {
  // Transparent text background, because build_panels draws these lines into about_panel_ over the
  // kAboutBack picture.
  draw::textbackmode(draw::TEXT_TRANSPARENT);
  draw::linecolor(kLight);
  draw::choosefont(-25, 0, "微软雅黑");
  draw::drawtext(48, 40, "Wrenfield Standard Edition");
  char line[96];
  draw::choosefont(-15, 0, "微软雅黑");
  // snprintf truncates at the 96-byte buffer and always terminates it.
  std::snprintf(line, sizeof line, "版本: %u.%u.%u (Release)", unsigned(shell::kVersionMajor),
                unsigned(shell::kVersionMinor), unsigned(shell::kVersionPatch));
  draw::drawtext(48, 83, line);
  std::snprintf(line, sizeof line, "官网: %s", kSiteHost);
  draw::drawtext(48, 113, line);
  draw::drawtext(48, 163, "白板、便签与云同步，感谢使用");
}

// ---- Feedback ----

void DialogHost::update_feedback(const ui::Pointer& p) {
  // Entry focus moves only on release, not on press or hover.
  if (p.released) click_entries(p.x, p.y, 8, 778, 8, 22);
}

void DialogHost::draw_feedback() {
  draw_common();
  const Point& send = points[kPointOk];
  draw::putimage_transparent(nullptr, pictures[ok_hover ? kSend1 : kSend0], send.x, send.y, 0);
  for (int i = 0; i < 2; ++i) {
    // An empty entry shows its grey placeholder instead of text; the placeholder is never stored
    // in the entry, so commit_feedback still sees the message as empty.
    if (entries[i].empty())
      draw_entry(i, kFeedbackPlaceholders[i], kPlaceholder);
    else
      draw_entry(i, entries[i].text(), 0x000000);
  }
  // The caret is drawn after the entries so it stays on top of them.
  draw_caret();
}

void DialogHost::commit_feedback() {
  // An empty message keeps the dialog open and sends nothing; the contact entry may stay empty.
  if (entries[1].empty()) return;
  // Sent only when signed in online. In the local or offline states the text is dropped, but the
  // dialog still closes.
  if (sign_in_state() == kSignedInOnline) {
    // Local copies keep the c_str pointers valid for the whole call.
    std::string contact = entries[0].text(), text = entries[1].text();
    start_feedback(contact.c_str(), text.c_str());
  }
  close();
}

// ---- Start notice ----

void DialogHost::open_notice_if_new() {
  // Sized like notice_text, so the memcpy below copies exactly that many bytes.
  char text[sizeof notice_text];
  int id = received_notice(text, sizeof text);
  if (id < 0) return;
  {
    std::lock_guard<std::recursive_mutex> hold(store::settings_lock());
    // Notice ids only go up. With 4 stored, a received 4 returns here; a received 5 is stored and
    // saved before the dialog opens, so the notice shows only once.
    if (id <= store::settings().notice_id()) return;
    store::settings().set_notice_id(id);
    store::save_settings(desk::g_desk_options.account_index);
  }
  std::memcpy(notice_text, text, sizeof notice_text);
  // Forces a terminator even if the hook filled the whole buffer.
  notice_text[sizeof notice_text - 1] = 0;
  desk::DESK_DIALOG = kDialogNotice;
  open(kDialogNotice);
}

void DialogHost::open_notice() {
  int n = int(std::strlen(notice_text));
  // Centres the text at about 7 px per byte; strlen counts bytes, so 20 bytes gives x = width/2 -
  // 70. y sits inside the strip that draw_notice places at height/2 - 60.
  notice_pos = {width_ / 2 - n * 7 / 2, height_ / 2 - 42};
}

void DialogHost::draw_notice() {
  if (backdrop_) draw::putimage(0, 0, backdrop_);
  draw::putimage_transparent(nullptr, notice_strip_, 0, height_ / 2 - 60, 0);
  const Point& ok = points[kPointOk];
  draw::putimage_transparent(nullptr, pictures[ok_hover ? kIknow1 : kIknow0], ok.x, ok.y, 0);
  draw::choosefont(14, 0, "宋体");
  draw::linecolor(kNoticeColour);
  draw::drawtext(notice_pos.x, notice_pos.y, notice_text);
}

// ---- Statistics ----

void DialogHost::format_statistics() {
  // Values are gathered only here; draw_statistics just prints stat_lines, so the box shows what
  // the last call found.
  std::string email = signed_in_email();
  std::tm now{};
  store::local_time_now(&now);
  int64_t up = 0, down = 0;
  read_traffic(&up, &down);
  // "%2u" pads the month with a space, not a zero: month 3 prints as " 3".
  std::snprintf(stat_lines[0], sizeof stat_lines[0], "%s - %4u.%2u", email.c_str(),
                unsigned(now.tm_year + 1900), unsigned(now.tm_mon + 1));
  std::snprintf(stat_lines[1], sizeof stat_lines[1], "流量总计：%.2f MB",
                (double(down) + double(up)) / kMegabyte);
  std::snprintf(stat_lines[2], sizeof stat_lines[2], "上行流量：%.2f MB", double(up) / kMegabyte);
  std::snprintf(stat_lines[3], sizeof stat_lines[3], "下行流量：%.2f MB", double(down) / kMegabyte);
}

void DialogHost::draw_statistics() {
  draw_common();
  draw::linecolor(kLight);
  draw::choosefont(-14, 0, "微软雅黑");
  // The header line uses a smaller font; the three traffic lines below stack 30 px apart at
  // box.top + 53, 83 and 113.
  draw::drawtext(box.left + 30, box.top + 5, stat_lines[0]);
  draw::choosefont(-16, 0, "微软雅黑");
  for (int i = 1; i < 4; ++i)
    draw::drawtext(box.left + 150, box.top + 53 + 30 * (i - 1), stat_lines[i]);
}

}  // namespace wf::dialogs
