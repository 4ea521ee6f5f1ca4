// The desk: the main screen after sign-in. One object, built by start-up with the window
// size, that owns the bars, the board selector, the context menu, the rename box and the
// dialog host, and runs the per-frame steps the frame loop calls: update step, mouse step,
// key handler and draw step. It routes every pointer event to the part of the screen that
// owns it and draws the screen back to front into its canvas, which then becomes the page.
//
// The shell's frame loop drives it through LoopDesk (desk/loop_desk.h).
#pragma once
#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>

#include "desk/board.h"
#include "desk/loop_desk.h"
#include "desk/parts.h"
#include "desk/search_box.h"
#include "draw/graphics.h"
#include "state/desk_state.h"
#include "ui/skin_table.h"

namespace wf::desk {

inline constexpr int kStatusTextSize = 256;
inline constexpr int kNoticeTextSize = 128;

// The notice strip's text and its visible flag; the frame loop and the sync client write a
// text with set_notice() from any thread.
void set_notice(const char* text);
// A notice that hides itself after ms milliseconds (checked by the desk's update step).
void set_notice_for(const char* text, int ms);
void expire_notice();
void hide_notice();
bool notice_visible();
// The notice text as it stands (GBK).
std::string notice_text();

// The download the desk's skin table fetches the pin pictures with; the program sets it to
// the web utilities' file download, tests leave it unset (the built-in pin marks are used).
inline SkinDownload g_pin_download = nullptr;

class Desk : public LoopDesk {
 public:
  Desk(int width, int height);
  ~Desk();
  Desk(const Desk&) = delete;
  Desk& operator=(const Desk&) = delete;

  // The frame-loop steps.
  int update() override;         // 0 always
  void mouse() override;         // drains the mouse queue
  void key(int code) override;   // one code from nextkey()
  void clear_canvas() override;  // clears the canvas unless the next draw covers it whole
  int draw() override;           // 0, or -1 when the window is to close
  // Whether the last draw changed the page: a frame without input that draws exactly what
  // the page shows leaves it alone, and the frame loop then presents nothing.
  bool page_changed = true;
  bool last_draw_changed_page() const override { return page_changed; }
  // Draws the desk without any modal into the canvas (draw steps 2 to 8); the dialog host
  // freezes it as its backdrop.
  void draw_scene(bool ctrl);
  void resize(int width, int height) override;
  void set_status_text(const char* text) override;

  // Whiteboard operations used by the rebuild and the frame switch.
  void drop_widgets() override;
  int load_widgets(int dir, int frame) override;
  int load_cases(int dir, int frame) override;
  int store_layout() override;
  void set_progress_step(float step) override;
  int autosave() override;

  // The shown whiteboard (its widgets are board().widgets[slot] for slot < board().case_count).
  BOARD_STATE& board();

  // The hit target of a point (strict edges).
  int hit_test(int x, int y);
  int top_bar_height() const;

  // Locks the desk and opens the unlock dialog; unlock() is called by that dialog.
  void lock();
  void unlock();

  draw::PIMAGE canvas = nullptr;           // the off-screen image, W x H
  char status_text[kStatusTextSize] = {};  // the frame loop may overwrite it
  int width = 0, height = 0;

  // Owned parts.
  TopBar top_bar;
  TopMenu top_menu;
  ToolsBar tools_bar;
  BoardSelector selector;
  ContextMenu context_menu;
  RenameBox rename_box;
  DialogHost dialogs;
  SearchBox search_box;

  // Pointer state of the mouse step (read by tests and the parts).
  draw::MOUSEREC last_event{};
  int hit = HIT_EMPTY;
  bool left_held = false, right_held = false;
  int left_x = 0, left_y = 0;  // left press position, follows drags
  int right_x = 0, right_y = 0;
  int pointer_x = 0, pointer_y = 0;
  int wheel_remaining = 0;
  double wheel_step = 1.0;
  int wheel_sign = 1;
  bool wheel_horizontal = false;
  bool wallpaper_visible = false;
  int wallpaper_alpha = 0;
  bool locked = false;
  int clock_minute_ = -1;  // the minute the lock screen's clock last showed

 private:
  void show_canvas();  // the canvas to the page, unless nothing changed
  bool draw_covers_canvas() const;
  void layout(int width, int height);
  void drop_images();
  void apply_theme();
  void update_wallpaper(const std::tm& now);
  draw::PIMAGE wallpaper_strip();
  void update_lock_clock(const std::tm& now);
  void update_pointer();
  void route_pointer();
  void show_unseen_press();
  void case_hover();
  void smooth_wheel();
  void handle_event(const draw::MOUSEREC& m, bool* stop);
  void left_press(const draw::MOUSEREC& m, bool* stop);
  void left_release(const draw::MOUSEREC& m, bool* stop);
  void right_press(const draw::MOUSEREC& m, bool* stop);
  void right_release(const draw::MOUSEREC& m);
  void left_drag(const draw::MOUSEREC& m);
  void right_drag(const draw::MOUSEREC& m);
  void wheel(const draw::MOUSEREC& m, bool* stop);
  void move_window(const draw::MOUSEREC& m);
  bool over_free_top_bar(int x) const;
  void draw_lock_screen();
  void draw_wallpaper();
  void draw_notice();
  void draw_status_line();
  void draw_window_frame();
  bool modal_open() const;

  draw::PIMAGE top_strip_ = nullptr;
  draw::PIMAGE wallpaper_ = nullptr;  // stretched wallpaper strip
  draw::PIMAGE wallpaper_source_ = nullptr;
  draw::PIMAGE status_strip_ = nullptr;
  draw::PIMAGE notice_strip_ = nullptr;
  bool press_unseen_ = false;  // a left press no update step has shown the parts yet
  int move_events_ = 0;
  int last_move_x_ = 0, last_move_y_ = 0;
};

// The desk that is built (nullptr before and after): the parts reach it through this.
Desk* live_desk();

// The weekday of a date, 1 = Monday ... 7 = Sunday.
int weekday(int year, int month, int day);
extern const char* const kWeekdayNames[7];

}  // namespace wf::desk
