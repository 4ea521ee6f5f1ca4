// The frame loop, the keyboard step, the rebuild and the one-second ticker (see frame_loop.h).
#include "shell/frame_loop.h"

#include <cstdio>
#include <cstdlib>

#include "desk/frame_switch.h"
#include "draw/graphics.h"
#include "draw/keys.h"
#include "platform/clock.h"
#include "shell/shell.h"
#include "state/desk_state.h"
#include "store/datastore.h"

namespace wf::shell {
namespace {

// The process end of Shift+F6: at once, with nothing saved.
[[noreturn]] void emergency_exit() { std::_Exit(0); }

}  // namespace

int ctrl_digit_frame(int code) {
  if (code < kKeyCtrlDigit || code >= kKeyCtrlDigit + kDigitFrames) return -1;
  const int digit = code - kKeyCtrlDigit;
  return digit == 0 ? 9 : digit - 1;
}

namespace {

// Starts the switch to Frame `frame` of the current Dir, unless one is running, it is the
// shown Frame or the Dir has no such Frame.
void switch_to_frame(LoopDesk& desk, int frame) {
  const int dir = store::g_store.cur_dir;
  if (desk.busy != 0 || desk::g_frame_switch.running || frame == store::g_store.cur_frame ||
      frame >= store::frame_count(dir))
    return;
  set_progress(0.0f);
  desk::start_frame_switch(desk, frame);
}

}  // namespace

void pass_key(LoopDesk& desk, bool set_idle_when_empty) {
  if (!draw::keypending()) {
    if (set_idle_when_empty) g_shell.keyboard_idle = 1;
    return;
  }
  g_shell.keyboard_idle = 0;
  // A key typed after a click that the mouse step has not taken yet waits for the next
  // frame's mouse step: text typed before a click lands before it moved the caret, and text
  // typed after it lands where it clicked. Keys behind a whiteboard switch wait for its load.
  for (int i = 0;
       i < kKeysPerStep && draw::keypending() && !draw::keywaitsformouse() && progress() >= 100.0f;
       ++i) {
    const int code = draw::nextkey();
    const int frame = ctrl_digit_frame(code);
    if (frame >= 0)
      switch_to_frame(desk, frame);
    else
      desk.key(code);
  }
}

void keyboard_step(LoopDesk& desk) {
  while (desk::DESK_GESTURE == desk::GESTURE_NONE && draw::keydown(kKeyF6) == 1) {
    if (draw::keydown(kKeyShift) == 1) emergency_exit();
    draw::sleepms(kFreezePollMs);
  }
  const bool ctrl = draw::keydown(kKeyCtrl) == 1;
  if (ctrl && draw::keydown(kKeyShift) == 1 && draw::keydown(kKeyX) == 1) {
    g_shell.run_state = RUN_CAPTURE;
    return;
  }
  // With Ctrl held the idle flag stays as it was when nothing is queued.
  pass_key(desk, !ctrl);
}

int reload_store_from_disk() {
  store::free_store();
  return store::load_store(false);
}

void rebuild(LoopDesk& desk) {
  std::lock_guard<std::recursive_mutex> sync(g_shell.sync_lock);
  {
    std::lock_guard<std::recursive_mutex> data(g_shell.desk_data_lock);
    desk.drop_widgets();
  }
  g_store_reload();
  desk.load_widgets(store::g_store.cur_dir, store::g_store.cur_frame);
  desk.set_status_text(kRebuiltText);
  g_shell.rebuild_request = 0;
  request_redraw();
}

int frame_loop(LoopDesk& desk) {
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
      desk.clear_canvas();
      if (desk.draw() == -1) break;
      present = desk.last_draw_changed_page();
      g_frame_skip.drawn(present, seen, now);
    }
    // Input seen in this frame brings the active rate back for this very frame's pace.
    if (input && g_shell.current_rate != g_shell.active_rate) {
      g_shell.current_rate = g_shell.active_rate.load();
      g_shell.idle_half_seconds = 0;
    }
    if (present)
      draw::framepace(g_shell.current_rate);
    else
      draw::framepace_unchanged(g_shell.current_rate);
  }
  g_shell.run_state = RUN_STOPPED;
  return kLoopEnded;
}

int one_second_tick(LoopDesk& desk) {
  const int32_t count = ++g_shell.save_counter;
  count_down_boost();
  if (count < g_shell.autosave_period) return 0;
  const int dir = store::g_store.cur_dir, frame = store::g_store.cur_frame;
  if (progress() < 100.0f || !store::frame_record(dir, frame)) return -1;
  const int saved = desk.autosave();
  g_shell.save_counter = 0;
  return saved;
}

void start_second_ticker(LoopDesk& desk) {
  if (g_second_ticker.worker.joinable()) return;
  {
    std::lock_guard<std::mutex> hold(g_second_ticker.lock);
    g_second_ticker.stop = false;
  }
  g_second_ticker.worker = std::thread([&desk] {
    while (g_second_ticker.wait_second()) one_second_tick(desk);
  });
}

void stop_second_ticker() {
  {
    std::lock_guard<std::mutex> hold(g_second_ticker.lock);
    g_second_ticker.stop = true;
  }
  g_second_ticker.wake.notify_all();
  if (g_second_ticker.worker.joinable()) g_second_ticker.worker.join();
}

}  // namespace wf::shell
