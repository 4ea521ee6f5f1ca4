// The frame loop, the keyboard step, the rebuild after a sync and the one-second ticker that
// runs the auto-save pass. They drive the desk through desk::LoopDesk (desk/loop_desk.h), so
// the program runs them on its desk and the tests on a desk double.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "desk/loop_desk.h"
#include "state/globals.h"

namespace wf::shell {

using desk::LoopDesk;

// Frame loop results.
inline constexpr int kLoopEnded = 0;    // window closed or the desk asked to stop
inline constexpr int kLoopCapture = 2;  // hidden for the capture program
inline constexpr int kLoopReopen = 3;   // resize, or update (window still shown)

inline constexpr char kRebuiltText[] = "update: 数据构造完成";

// The Frame index a Ctrl+digit code of nextkey() selects (1 ... 9 give 0 ... 8, 0 gives 9),
// or -1 for any other code. The code is queued with the digit's press, so a tap shorter than
// a frame switches as a held digit does.
int ctrl_digit_frame(int code);

// The most keys one keyboard step hands over; the rest wait in their queue for the next
// frame (nothing is dropped), so a never-ending stream cannot hold the frame up.
inline constexpr int kKeysPerStep = 4096;

// Passes every queued key to the desk, in order, and clears the keyboard idle flag; with
// none queued, sets the flag when set_idle_when_empty. A Ctrl+digit starts the switch to
// its whiteboard instead of reaching the desk. A burst (an input method, a text
// expander, fast typing) is taken whole in one frame: one key a frame fell behind anything
// faster than the frame rate. Keys stay queued once a whiteboard starts loading meanwhile.
void pass_key(LoopDesk& desk, bool set_idle_when_empty);

// The keyboard step: F6 freeze and Shift+F6 exit, Ctrl+Shift+X capture, keys to the desk
// and the Ctrl+digit frame switch in the order they were typed.
void keyboard_step(LoopDesk& desk);

// ---- Rebuild after a sync update ----

// Reloads the whole store from disk and the shown whiteboard's widgets. The store's own
// load is a hook so that tests can count it.
using StoreReload = int (*)();
int reload_store_from_disk();
inline StoreReload g_store_reload = reload_store_from_disk;
void rebuild(LoopDesk& desk);

// ---- Frames that change nothing ----

// Decides whether a frame is drawn at all. A frame is drawn when there was input, when
// something asked for a redraw, when a caret on show blinked, when one of the last two drawn
// frames changed the page, and as a safety net every ten seconds. Otherwise the scene is
// still and the frame only keeps its pace: nothing is drawn or presented. Whatever changes
// the look on its own (another thread, a clock) asks for a redraw.
struct FrameSkip {
  static constexpr int kStillDraws = 2;  // identical draws before frames are skipped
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
  static uint32_t generation_of(Seen s, bool blink) {
    return s.redraws * 2u + (blink ? s.phase : 0u);
  }
  bool skip(bool input, double now_ms) const {
    return !input && still_draws >= kStillDraws &&
           generation == generation_of(seen_now(), blink_matters) &&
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

// ---- The frame loop ----

// Runs frames until the window closes, the desk stops the loop or the RunState asks for the
// capture program, a resize or the update; returns kLoop...
int frame_loop(LoopDesk& desk);

// ---- Auto-save ----

// One step of the one-second ticker (after its sleep): count down the boost, and when the
// auto-save period has passed and the shown whiteboard is loaded, run the desk's auto-save
// pass (the program's one: every case flagged modified is written and journalled).
// Returns the cases saved, or -1 when the pass was due but had to wait.
int one_second_tick(LoopDesk& desk);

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

// Starts the ticker on the desk; stop it (and so join it) before the desk goes away.
void start_second_ticker(LoopDesk& desk);
void stop_second_ticker();

}  // namespace wf::shell
