// The frame loop, the keyboard step, the frame-switch thread and the auto-save pass, as
// templates over the desk type.
//
// What a desk type must offer (wf::desk::Desk does):
//   int update();                 nonzero: the loop stops
//   void mouse();                 drains the mouse queue
//   void key(int code);           one code from nextkey() (called for every queued key)
//   int draw();                   -1: the loop stops
//   void resize(int w, int h);
//   char status_text[N];          the loop may overwrite it
//   draw::PIMAGE canvas;          cleared before each draw step (by clear_canvas() when the
//                                 desk has one: it knows what its draw covers)
//   void drop_widgets();
//   int load_widgets(int dir, int frame);
//   int load_cases(int dir, int frame);     records only; 0 with cases, 1 none, -1 no Frame
//   int store_layout();
//   void set_progress_step(float step);
//   std::atomic<int32_t> busy;    a frame switch is running
//   int autosave();               the auto-save pass over the shown whiteboard's cases
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "desk/desk_state.h"
#include "draw/graphics.h"
#include "draw/keys.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "shell/globals.h"
#include "shell/shell.h"
#include "store/datastore.h"
#include "store/journal.h"

namespace wf::shell {

// Frame loop results.
inline constexpr int kLoopEnded = 0;     // window closed or the desk asked to stop
inline constexpr int kLoopCapture = 2;   // hidden for the capture program
inline constexpr int kLoopReopen = 3;    // resize, or update (window still shown)

inline constexpr char kRebuiltText[] = "update: 数据构造完成";

// ---- Frame switch ----

// The one frame-switch thread; a new switch joins the finished previous one first.
struct FrameSwitcher {
  std::mutex lock;
  std::thread worker;
  std::atomic<bool> running{false};
  void join() {
    std::lock_guard<std::mutex> hold(lock);
    if (worker.joinable()) worker.join();
  }
};
inline FrameSwitcher g_frame_switch;

// The thread's body: store the shown layout, load the new whiteboard's records without
// widgets, set the per-case progress step, then make the new Frame current.
template <class DeskT>
void switch_frame(DeskT& desk, int frame) {
  desk.busy = 1;
  set_progress(5.0f);
  desk.store_layout();
  set_progress(25.0f);
  const int dir = store::g_store.cur_dir;
  desk.load_cases(dir, frame);
  const int n = store::case_count(dir, frame);
  if (n <= 0) {
    set_progress(100.0f);
  } else {
    desk.set_progress_step(49.0f / static_cast<float>(n));
    set_progress(50.0f);
  }
  store::g_store.cur_frame = frame;
  desk.busy = 0;
}

template <class DeskT>
void start_frame_switch(DeskT& desk, int frame) {
  std::lock_guard<std::mutex> hold(g_frame_switch.lock);
  if (g_frame_switch.worker.joinable()) g_frame_switch.worker.join();
  g_frame_switch.running = true;
  g_frame_switch.worker = std::thread([&desk, frame] {
    switch_frame(desk, frame);
    g_frame_switch.running = false;
  });
}

// The Frame index Ctrl+digit selects, or -1 when no digit is held (1 ... 9 give 0 ... 8,
// 0 gives 9; the first held one in that order wins).
inline int held_digit_frame() {
  for (int i = 0; i < kDigitFrames; ++i) {
    int key = i < 9 ? '1' + i : kKey0;
    if (draw::keydown(key) == 1) return i;
  }
  return -1;
}

// The most keys one keyboard step hands over; the rest wait in their queue for the next
// frame (nothing is dropped), so a never-ending stream cannot hold the frame up.
inline constexpr int kKeysPerStep = 4096;

// Passes every queued key to the desk, in order, and clears the keyboard idle flag; with
// none queued, sets the flag when set_idle_when_empty. A burst (an input method, a text
// expander, fast typing) is taken whole in one frame: one key a frame fell behind anything
// faster than the frame rate. Keys stay queued once a whiteboard starts loading meanwhile.
template <class DeskT>
void pass_key(DeskT& desk, bool set_idle_when_empty) {
  if (!draw::keypending()) {
    if (set_idle_when_empty) g_shell.keyboard_idle = 1;
    return;
  }
  g_shell.keyboard_idle = 0;
  // A key typed after a click that the mouse step has not taken yet waits for the next
  // frame's mouse step: text typed before a click lands before it moved the caret, and text
  // typed after it lands where it clicked.
  for (int i = 0; i < kKeysPerStep && draw::keypending() && !draw::keywaitsformouse() &&
                  progress() >= 100.0f;
       ++i)
    desk.key(draw::nextkey());
}

// The process end of Shift+F6: at once, with nothing saved.
[[noreturn]] inline void emergency_exit() { std::_Exit(0); }

// The keyboard step: F6 freeze and Shift+F6 exit, keys to the desk, Ctrl+Shift+X capture,
// Ctrl+digit frame switch.
template <class DeskT>
void keyboard_step(DeskT& desk) {
  while (desk::DESK_GESTURE == desk::GESTURE_NONE && draw::keydown(kKeyF6) == 1) {
    if (draw::keydown(kKeyShift) == 1) emergency_exit();
    draw::sleepms(kFreezePollMs);
  }
  if (draw::keydown(kKeyCtrl) != 1) {
    pass_key(desk, true);
    return;
  }
  if (draw::keydown(kKeyShift) == 1 && draw::keydown(kKeyX) == 1) {
    g_shell.run_state = RUN_CAPTURE;
    return;
  }
  const int frame = held_digit_frame();
  if (frame < 0) {
    pass_key(desk, false);
    return;
  }
  const int dir = store::g_store.cur_dir;
  if (desk.busy != 0 || g_frame_switch.running || frame == store::g_store.cur_frame ||
      frame >= store::frame_count(dir))
    return;
  set_progress(0.0f);
  start_frame_switch(desk, frame);
  g_shell.keyboard_idle = 0;
}

// ---- Rebuild after a sync update ----

// Reloads the whole store from disk and the shown whiteboard's widgets. The store's own
// load is a hook so that tests can count it.
using StoreReload = int (*)();
inline int reload_store_from_disk() {
  store::free_store();
  return store::load_store(false);
}
inline StoreReload g_store_reload = reload_store_from_disk;

template <class DeskT>
void rebuild(DeskT& desk) {
  std::lock_guard<std::recursive_mutex> sync(g_shell.sync_lock);
  {
    std::lock_guard<std::recursive_mutex> data(g_shell.desk_data_lock);
    desk.drop_widgets();
  }
  g_store_reload();
  desk.load_widgets(store::g_store.cur_dir, store::g_store.cur_frame);
  std::snprintf(desk.status_text, sizeof desk.status_text, "%s", kRebuiltText);
  g_shell.rebuild_request = 0;
  request_redraw();
}

// ---- Frames that change nothing ----

// Decides whether a frame is drawn at all. A frame is drawn when there was input, when
// something asked for a redraw, when a caret on show blinked, when one of the last two drawn
// frames changed the page, and as a safety net every ten seconds. Otherwise the scene is
// still and the frame only keeps its pace: nothing is drawn or presented. Whatever changes
// the look on its own (another thread, a clock) asks for a redraw.
struct FrameSkip {
  static constexpr int kStillDraws = 2;        // identical draws before frames are skipped
  static constexpr double kDrawAtLeastMs = 10000;
  int still_draws = 0;
  uint32_t generation = 0;
  double last_draw_ms = -1e18;
  bool blink_matters = true;  // the last draw showed a caret

  // What a draw starts from: the redraw requests and the blink phase.
  struct Seen {
    uint32_t redraws;
    uint32_t phase;
  };
  static Seen seen_now() {
    return {g_shell.redraw_requests.load(), static_cast<uint32_t>(g_shell.blink_phase.load() & 1)};
  }
  // Redraw requests, doubled, plus the blink phase when a caret is on show.
  static uint32_t generation_of(Seen s, bool blink) { return s.redraws * 2u + (blink ? s.phase : 0u); }
  bool skip(bool input, double now_ms) const {
    return !input && still_draws >= kStillDraws && generation == generation_of(seen_now(), blink_matters) &&
           now_ms - last_draw_ms < kDrawAtLeastMs;
  }
  // Before a draw: what it starts from; which frame read the blink is forgotten.
  static Seen before_draw() {
    g_shell.blink_read = 0;
    return seen_now();
  }
  // After it: whether it changed the page, and whether a caret made it read the blink.
  void drawn(bool changed, Seen seen, double now_ms) {
    still_draws = changed ? 0 : still_draws + 1;
    blink_matters = g_shell.blink_read != 0;
    generation = generation_of(seen, blink_matters);
    last_draw_ms = now_ms;
  }
};
inline FrameSkip g_frame_skip;

// Clears the canvas before a draw step: the desk's own way when it has one.
template <class DeskT>
void clear_canvas(DeskT& desk) {
  if constexpr (requires { desk.clear_canvas(); }) desk.clear_canvas();
  else draw::clearimage(desk.canvas);
}

// Whether the desk's last draw changed the page (desks that cannot tell always do).
template <class DeskT>
bool page_changed(const DeskT& desk) {
  if constexpr (requires { desk.page_changed; }) return desk.page_changed;
  else return true;
}

// ---- The frame loop ----

template <class DeskT>
int frame_loop(DeskT& desk) {
  g_shell.run_state = RUN_ACTIVE;
  g_frame_skip = FrameSkip{};  // a new or re-shown window is drawn at once
  draw::HWINDOW window = draw::windowhandle();
  draw::window_tofront(window);
  while (draw::windowopen()) {
    const int32_t state = g_shell.run_state;
    if (state == RUN_CAPTURE) {
      draw::hidegraph();
      start_capture_thread();
      return kLoopCapture;
    }
    if (state == RUN_RESIZE) {
      draw::hidegraph();
      return kLoopReopen;
    }
    if (state == RUN_UPDATE) return kLoopReopen;
    if (g_shell.rebuild_request == 1) rebuild(desk);

    choose_frame_rate();
    if (desk.update() != 0) break;
    g_shell.mouse_idle = draw::mousepending() ? 0 : 1;
    if (progress() >= 100.0f) {
      desk.mouse();
      if (progress() >= 100.0f) keyboard_step(desk);
    }
    const bool input = g_shell.mouse_idle == 0 || g_shell.keyboard_idle == 0;
    const double now = platform::precise_ms();
    bool present = false;
    if (!g_frame_skip.skip(input, now)) {
      const FrameSkip::Seen seen = FrameSkip::before_draw();
      clear_canvas(desk);
      if (desk.draw() == -1) break;
      present = page_changed(desk);
      g_frame_skip.drawn(present, seen, now);
    }
    // Input seen in this frame brings the active rate back for this very frame's pace.
    if (input && g_shell.current_rate != g_shell.active_rate) {
      g_shell.current_rate = g_shell.active_rate.load();
      g_shell.idle_half_seconds = 0;
    }
    if (present) draw::framepace(g_shell.current_rate);
    else draw::framepace_unchanged(g_shell.current_rate);
  }
  g_shell.run_state = RUN_STOPPED;
  return kLoopEnded;
}

// ---- Auto-save ----

// One step of the one-second ticker (after its sleep): count down the boost, and when the
// auto-save period has passed and the shown whiteboard is loaded, run the desk's auto-save
// pass (the program's one: every case flagged modified is written and journalled).
// Returns the cases saved, or -1 when the pass was due but had to wait.
template <class DeskT>
int one_second_tick(DeskT& desk) {
  const int32_t count = ++g_shell.save_counter;
  count_down_boost();
  if (count < g_shell.autosave_period) return 0;
  const int dir = store::g_store.cur_dir, frame = store::g_store.cur_frame;
  if (progress() < 100.0f || !store::frame_record(dir, frame)) return -1;
  const int saved = desk.autosave();
  g_shell.save_counter = 0;
  return saved;
}

// The one-second ticker thread: one_second_tick after every second until stopped. It is
// stopped (and joined) before the desk goes away, so it never touches a destroyed desk; the
// stop wakes it at once, so it sleeps whole seconds in between.
struct SecondTicker {
  std::thread worker;
  std::mutex lock;
  std::condition_variable wake;
  bool stop = false;  // under lock
  // Waits one second; false when stopped meanwhile.
  bool wait_second() {
    std::unique_lock<std::mutex> hold(lock);
    return !wake.wait_for(hold, std::chrono::seconds(1), [this] { return stop; });
  }
};
inline SecondTicker g_second_ticker;

template <class DeskT>
void start_second_ticker(DeskT& desk) {
  if (g_second_ticker.worker.joinable()) return;
  {
    std::lock_guard<std::mutex> hold(g_second_ticker.lock);
    g_second_ticker.stop = false;
  }
  g_second_ticker.worker = std::thread([&desk] {
    while (g_second_ticker.wait_second()) one_second_tick(desk);
  });
}

inline void stop_second_ticker() {
  {
    std::lock_guard<std::mutex> hold(g_second_ticker.lock);
    g_second_ticker.stop = true;
  }
  g_second_ticker.wake.notify_all();
  if (g_second_ticker.worker.joinable()) g_second_ticker.worker.join();
}

}  // namespace wf::shell
