// Shared fixtures of the shell tests: a temporary program folder with a fresh local store,
// the headless window on the virtual clock, and a desk double with the members the frame
// loop uses.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "desk/loop_desk.h"
#include "draw/graphics.h"
#include "state/globals.h"
#include "store/datastore.h"

namespace wf::shell::testing {

// A fresh temporary folder (removed by the destructor).
struct TempFolder {
  TempFolder();
  ~TempFolder();
  std::string path;
};

// Points the program folder and the temp folder at a new temporary folder and loads a
// fresh local store there (one Dir, one Frame). Frees the store at the end.
struct StoreFolder {
  StoreFolder();
  ~StoreFolder();
  TempFolder folder;
  int load_result = 0;
};

// The headless window (width x height) on the virtual clock; closed again at the end.
struct HeadlessWindow {
  HeadlessWindow(int width = 320, int height = 200);
  ~HeadlessWindow();
};

// Resets the shell's shared values to their start values.
void reset_shell_state();

// The desk double: counts the calls, records the virtual time of each update step and lets
// a test act on each frame through on_update (return nonzero to stop the loop).
struct TestDesk : desk::LoopDesk {
  TestDesk(int w, int h);
  ~TestDesk() override;
  int update() override;
  void mouse() override;
  void key(int code) override {
    keys.push_back(code);
    if (on_key) on_key(*this, code);
  }
  void clear_canvas() override { draw::clearimage(canvas); }
  int draw() override {
    ++draws;
    if (shows_caret) shell::caret_blink_phase();
    return draw_result;
  }
  bool last_draw_changed_page() const override { return page_changed; }
  void resize(int w, int h) override {
    width = w;
    height = h;
  }
  void set_status_text(const char* text) override { status_text = text; }
  void drop_widgets() override { ++dropped; }
  int load_widgets(int dir, int frame) override {
    loaded_widgets.push_back({dir, frame});
    return 0;
  }
  int load_cases(int dir, int frame) override {
    loaded_cases.push_back({dir, frame});
    return 0;
  }
  int store_layout() override {
    ++layouts;
    return 0;
  }
  void set_progress_step(float step) override { progress_step = step; }
  int autosave() override {
    ++autosaves;
    return 0;
  }

  draw::PIMAGE canvas = nullptr;
  std::string status_text;
  int width = 0, height = 0;

  std::function<int(TestDesk&)> on_update;     // called in every update step
  std::function<void(TestDesk&, int)> on_key;  // called for every key handed over
  int frames = 0;
  int draws = 0;
  int draw_result = 0;
  bool page_changed = true;  // what the frame loop reads after a draw
  bool shows_caret = false;  // its draw reads the caret's blink
  int dropped = 0, layouts = 0;
  float progress_step = 0;
  std::vector<double> update_times;  // virtual ms at each update step
  std::vector<int> keys;
  std::vector<std::pair<int, int>> loaded_widgets, loaded_cases;
  double next_half_second = 0;  // drives the half-second ticker on virtual time
  int autosaves = 0;
};

}  // namespace wf::shell::testing
