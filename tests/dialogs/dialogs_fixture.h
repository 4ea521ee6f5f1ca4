// The fixture of the dialog tests: a desk on the headless backend (tests/desk/desk_harness.h)
// over a fresh local account, with helpers to click, type and add whiteboards.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "cases/case_widget.h"
#include "desk/desk.h"
#include "desk/dialog_host.h"
#include "desk/frame_switch.h"
#include "desk/parts.h"
#include "desk/sync_hooks.h"
#include "platform/clipboard.h"
#include "tests/desk/desk_harness.h"

namespace wf::dialogs::testing {

class DialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::clipboard_use_desktop(false);
    h.start();
  }
  void TearDown() override {
    desk::g_frame_switch.join();
    desk::g_desk_services = desk::DeskServices{};
    shell::g_shell.active_rate = shell::kActiveRate;
    shell::g_shell.current_rate = shell::kActiveRate;
    shell::g_shell.run_state = shell::RUN_ACTIVE;
    h.stop();
  }
  void open_desk(int w = 1920, int height = 1040) {
    h.open_desk(w, height);
    h.frame();
  }
  desk::Desk& desk() { return *h.desk; }
  DialogHost& host() { return h.desk->dialogs; }

  void open(int number, int argument = 0) {
    desk::DESK_DIALOG = number;
    host().open(number, argument);
  }
  // The pointer moves to (x, y) (the desk's hit target follows it a frame later, so two
  // frames see it there), then a left click (press and release) and the frames that see it.
  void click(int x, int y, int frames = 2) {
    draw::inject_mouse(draw::MOUSE_MOVE, x, y);
    h.frames(2);
    draw::inject_mouse(draw::MOUSE_DOWN, x, y, draw::MOUSE_LEFT);
    draw::inject_mouse(draw::MOUSE_UP, x, y, draw::MOUSE_LEFT);
    h.frames(frames);
  }
  void point_at(int x, int y) {
    draw::inject_mouse(draw::MOUSE_MOVE, x, y);
    h.frames(2);
  }
  // ASCII text as typed keys; wide text as typed characters.
  void type(const char* text) {
    for (const char* p = text; *p; ++p) desk().key(static_cast<unsigned char>(*p));
  }
  void type(const char16_t* text) {
    for (const char16_t* p = text; *p; ++p) desk().key(int(*p));
  }
  // Whiteboards "B1" ... up to a count of n in the current Dir.
  void fill_boards(int n) {
    for (int i = store::frame_count(0); i < n; ++i) {
      std::string name = "B" + std::to_string(i);
      ASSERT_GE(store::new_frame(0, name.c_str()).frame, 0);
    }
  }
  // Waits for the frame switch and runs frames until the whiteboard is loaded.
  void finish_switch() {
    desk::g_frame_switch.join();
    for (int i = 0; i < 100 && shell::progress() < 100.0f; ++i) h.frame();
    h.frame();
  }
  uint32_t pixel(int x, int y) { return h.page_pixel(x, y); }

  desk::testing::DeskHarness h;
};

}  // namespace wf::dialogs::testing
