// The dialogs that change account settings: the options panel (8), which slides in from the
// left with its four switches, each saved at once, and the window size dialog (12), which
// stores a clamped width and height and has the frame loop reopen the window at that size.
// Also the composed pictures the sliding panels and the notice share (built per window
// size).
#include <algorithm>
#include <cstdio>
#include <mutex>

#include "desk/desk.h"
#include "desk/dialog_host.h"
#include "state/desk_state.h"
#include "state/globals.h"
#include "store/settings.h"

namespace wf::dialogs {

namespace {

constexpr draw::color_t kPanelFill = 0x161418;
constexpr draw::color_t kAboutFill = 0x04020D;
constexpr draw::color_t kHintText = 0xFCFC54;
constexpr draw::color_t kSwitchText = 0xFCFCFC;
constexpr unsigned kPanelBlend = 239;
constexpr int kSlideGrowth = 10;
constexpr int kHintWidth = 154, kHintHeight = 40;
constexpr int kNoticeStripHeight = 100;

struct Switch {
  int byte;
  int point;
  Point at;
};
// Night wallpaper, coordinate grid, rapid case creation, high-rate drawing.
constexpr Switch kSwitchTable[kSwitches] = {
    {store::kSetNightWallpaper, 0, {46, 109}},
    {store::kSetAxes, 2, {46, 243}},
    {store::kSetQuickNew, 3, {46, 379}},
    {store::kSetHighRate, 4, {46, 520}},
};

// The desk's own copy of the options it reads every frame.
void apply_option(int byte, bool on) {
  switch (byte) {
    case store::kSetNightWallpaper: desk::g_desk_options.wallpaper = on; break;
    case store::kSetAxes: desk::g_desk_options.axes = on; break;
    case store::kSetQuickNew: desk::g_desk_options.quick_new = on; break;
    case store::kSetHighRate:
      shell::g_shell.active_rate = on ? shell::kHighActiveRate : shell::kActiveRate;
      shell::g_shell.current_rate = shell::g_shell.active_rate.load();
      break;
    default: break;
  }
}

}  // namespace

// ---- Composed pictures ----

void DialogHost::drop_panels() {
  for (draw::PIMAGE* img : {&options_panel_, &about_panel_, &notice_strip_, &exit_hint_}) {
    draw::dropimage(*img);
    *img = nullptr;
  }
}

void DialogHost::build_panels() {
  drop_panels();
  int h = std::max(1, height_);
  options_panel_ = draw::newfilledimage(kPanelWidth, h, kPanelFill);
  options_dirty_ = true;
  about_panel_ = draw::newfilledimage(kPanelWidth, h, kAboutFill);
  draw::PIMAGE previous = draw::gettarget();
  draw::drawtarget(about_panel_);
  draw::putimage(0, 0, pictures[kAboutBack]);
  draw_about_texts();
  notice_strip_ = draw::newfilledimage(std::max(1, width_), kNoticeStripHeight, kPanelFill);
  exit_hint_ = draw::newfilledimage(kHintWidth, kHintHeight, kPanelFill);
  draw::drawtarget(exit_hint_);
  draw::textbackmode(draw::TEXT_TRANSPARENT);
  draw::choosefont(-16, 0, "微软雅黑");
  draw::linecolor(kHintText);
  draw::drawtext(8, 8, " 点击该区域外退出");
  draw::drawtarget(previous);
}

void DialogHost::redraw_options_panel() {
  if (!options_dirty_) return;
  draw::PIMAGE previous = draw::gettarget();
  draw::drawtarget(options_panel_);
  draw::clearimage(options_panel_);
  uint32_t* px = draw::imagebuffer(options_panel_);
  std::fill(px, px + size_t(kPanelWidth) * size_t(draw::imageheight(options_panel_)), kPanelFill);
  draw::putimage(0, 0, pictures[kOptionBack]);
  draw::textbackmode(draw::TEXT_TRANSPARENT);
  draw::choosefont(-16, 0, "微软雅黑");
  draw::linecolor(kSwitchText);
  for (const Switch& s : kSwitchTable) {
    bool on = option_bytes[s.byte - store::kSetHighRate] != 0;
    draw::putimage(s.at.x, s.at.y, pictures[on ? kOptionOpen : kOptionClose]);
    draw::drawtext(s.at.x + 60, s.at.y - 1, on ? "开" : "关");
  }
  draw::drawtarget(previous);
  options_dirty_ = false;
}

// ---- Options ----

void DialogHost::open_options() {
  store::SettingsRecord s = store::settings_copy();
  for (int i = 0; i < 5; ++i) option_bytes[i] = s.bytes[store::kSetHighRate + i];
  for (const Switch& sw : kSwitchTable) points[sw.point] = sw.at;
  options_dirty_ = true;
}

void DialogHost::flip_switch(int x, int y) {
  for (const Switch& s : kSwitchTable) {
    if (!ui::Box::at(s.at.x, s.at.y, kSwitchWidth, kSwitchHeight).contains(x, y)) continue;
    uint8_t& copy = option_bytes[s.byte - store::kSetHighRate];
    copy = copy ? 0 : 1;
    {
      std::lock_guard<std::recursive_mutex> hold(store::settings_lock());
      store::settings().bytes[s.byte] = copy;
      store::save_settings(desk::g_desk_options.account_index);
    }
    apply_option(s.byte, copy != 0);
    options_dirty_ = true;
    return;
  }
}

void DialogHost::draw_slide_panel(draw::PIMAGE panel, bool blend) {
  if (backdrop_) draw::putimage(0, 0, backdrop_);
  int x = 0;
  if (slide_position < kPanelWidth) {
    x = slide_position - kPanelWidth;
    slide_speed += kSlideGrowth;
    slide_position += slide_speed;
  }
  if (blend)
    draw::putimage_keyblend(nullptr, panel, x, 0, 0, kPanelBlend);
  else
    draw::putimage(x, 0, panel);
  draw::putimage(450, height_ - 50, exit_hint_);
}

void DialogHost::draw_options() {
  redraw_options_panel();
  draw_slide_panel(options_panel_, true);
}

// ---- Window size ----

void DialogHost::open_window_size() {
  store::SettingsRecord s = store::settings_copy();
  std::snprintf(size_line, sizeof size_line, "当前: %d x %d (不填则最大化)", s.window_width(),
                s.window_height());
}

void DialogHost::update_window_size(const ui::Pointer& p) {
  if (!p.released) return;
  // The height entry first: the width entry's area reaches over it.
  click_entries(p.x, p.y, 0, 193, 0, 30);
}

void DialogHost::draw_window_size() {
  draw_common();
  for (int i = 0; i < 2; ++i) draw_entry(i, entries[i].text(), 0x000000);
  draw_caret();
  draw::choosefont(-13, 0, "微软雅黑");
  draw::linecolor(kHintText);
  draw::drawtext(box.left + 34, box.top + 96, size_line);
}

// The notice line of a window size cut to the work area: the size kept.
constexpr char kMsgWindowSizeCut[] = "窗口大小超出屏幕，已改为 %d x %d";

void DialogHost::commit_window_size() {
  int w = window_side(entries[0].text());
  int h = window_side(entries[1].text());
  int area_w = 0, area_h = 0;
  draw::desktop_workarea(&area_w, &area_h);
  // A window larger than the screen's work area would put its controls out of reach: the
  // size is cut to the work area, and the user is told.
  const bool cut = area_w > 0 && area_h > 0 && (w > area_w || h > area_h);
  if (cut) {
    w = std::min(w, area_w);
    h = std::min(h, area_h);
  }
  int stored_w = w != 0 ? w : std::clamp(area_w, 0, 65535);
  int stored_h = h != 0 ? h : std::clamp(area_h, 0, 65535);
  bool fill = w == 0 && h == 0;
  {
    std::lock_guard<std::recursive_mutex> hold(store::settings_lock());
    store::settings().set_window_size(stored_w, stored_h);
    store::settings().set_window_maximised(fill);
    store::save_settings(desk::g_desk_options.account_index);
  }
  if (cut) {
    char line[96];
    std::snprintf(line, sizeof line, kMsgWindowSizeCut, stored_w, stored_h);
    desk::set_notice(line);
  }
  shell::g_shell.placement_mode = fill ? 0 : -1;
  if (desk::Desk* d = desk::live_desk()) {
    d->top_bar.maximised = fill;
    if (!fill) {
      d->top_bar.restore_width = stored_w;
      d->top_bar.restore_height = stored_h;
    }
  }
  shell::g_shell.requested_width = stored_w;
  shell::g_shell.requested_height = stored_h;
  shell::g_shell.run_state = shell::RUN_RESIZE;
  close();
}

}  // namespace wf::dialogs
