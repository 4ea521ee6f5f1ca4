// The real desk in the real frame loop on the headless backend: frames that change nothing
// are skipped, yet the screen always ends as a full redraw of the same desk shows it; a
// small change sends only its band of rows; an idle desk keeps no more window-sized images
// than its canvas and the page.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "../desk/desk_harness.h"
#include "desk/board.h"
#include "desk/desk.h"
#include "desk/dialog_host.h"
#include "desk/parts.h"
#include "platform/headless_window.h"
#include "shell/frame_loop.h"
#include "state/globals.h"
#include "sync/client.h"
#include "sync/frame.h"

namespace wf::shell {
namespace {

// The desk as the frame loop sees it, with a script run at each update step and a count of
// the frames actually drawn.
struct ScriptedDesk : desk::LoopDesk {
  ScriptedDesk(desk::Desk& desk, std::function<bool(int frame)> s)
      : d(desk), script(std::move(s)) {}
  desk::Desk& d;
  std::function<bool(int frame)> script;  // true: the loop ends
  int frames = 0, draws = 0;

  int update() override {
    d.update();
    return script(frames++) ? 1 : 0;
  }
  void mouse() override { d.mouse(); }
  void clear_canvas() override { d.clear_canvas(); }
  void key(int code) override { d.key(code); }
  int draw() override {
    ++draws;
    return d.draw();
  }
  bool last_draw_changed_page() const override { return d.last_draw_changed_page(); }
  void resize(int w, int h) override { d.resize(w, h); }
  void set_status_text(const char* text) override { d.set_status_text(text); }
  void drop_widgets() override { d.drop_widgets(); }
  int load_widgets(int dir, int frame) override { return d.load_widgets(dir, frame); }
  int load_cases(int dir, int frame) override { return d.load_cases(dir, frame); }
  int store_layout() override { return d.store_layout(); }
  void set_progress_step(float step) override { d.set_progress_step(step); }
  int autosave() override { return d.autosave(); }
};

std::vector<uint32_t> screen() {
  std::vector<uint32_t> px;
  int w = 0, h = 0;
  EXPECT_EQ(draw::screenpixels(&px, &w, &h), 0);
  return px;
}

class IdleFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    h.start();
    h.open_desk();
    g_shell.active_rate = kActiveRate;
    g_shell.current_rate = kActiveRate;
    g_shell.boost_seconds = 0;
  }
  void TearDown() override { h.stop(); }
  desk::testing::DeskHarness h;
};

TEST_F(IdleFrames, SkippedFramesEndOnTheSameScreenAsAFullRedraw) {
  desk::testing::add_post_at(200, 200, "first", 1);
  cases::CaseWidget* moved = desk::testing::add_post_at(700, 300, "moved", 2);
  desk::testing::add_post_at(1200, 500, "front", 3);
  ScriptedDesk run{*h.desk, nullptr};
  run.script = [&](int frame) {
    switch (frame) {
      case 5: draw::inject_mouse(draw::MOUSE_MOVE, 260, 230); break;  // hover over a post
      case 12:
        moved->move_by(30, 10);
        request_redraw();
        break;                                                        // another thread's change
      case 20: request_redraw(); break;                               // a request, no change
      case 26: g_shell.blink_phase = g_shell.blink_phase ^ 1; break;  // the front caret blinks
      default: break;
    }
    return frame == 40;
  };
  frame_loop(run);
  EXPECT_LT(run.draws, 25) << "still frames were skipped";
  const std::vector<uint32_t> skipped = screen();

  // The same desk drawn and presented whole.
  draw::clearimage(h.desk->canvas);
  h.desk->draw();
  draw::framepace(60);
  EXPECT_TRUE(skipped == screen()) << "the screen after skipped frames differs from a full redraw";
}

TEST_F(IdleFrames, AMovedPostSendsOnlyItsRowsToTheScreen) {
  cases::CaseWidget* post = desk::testing::add_post_at(400, 400, "post", 1);
  h.frames(2);
  draw::framepace(60);
  post->move_by(0, 20);
  h.frame();
  draw::framepace(60);
  const platform::RowBand band = platform::headless_last_rows();
  EXPECT_LE(band.first, 400);
  EXPECT_GE(band.end, 420);
  EXPECT_LT(band.end - band.first, 400) << "rows " << band.first << "-" << band.end;
  h.frame();
  draw::framepace(60);
  EXPECT_TRUE(platform::headless_last_rows().empty()) << "an unchanged frame sends nothing";
}

// Whatever changes the look without input, from another thread or a clock, asks for a
// frame (the frame loop's own test shows that one request draws exactly one frame).
TEST_F(IdleFrames, ChangesWithoutInputAskForAFrame) {
  struct Case {
    const char* what;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"notice", [] { desk::set_notice("提示"); }},
      {"timed notice shown", [] { desk::set_notice_for("提示", 100); }},
      {"timed notice gone",
       [this] {
         platform::advance_clock_ms(200);
         h.desk->update();
       }},
      {"sync status line", [] { sync::set_sync_status("同步完成"); }},
      {"sync status shown", [] { sync::show_sync_status(); }},
      {"load progress", [] { set_progress(100.0f); }},
      {"newest version known",
       [] {
         sync::reset_signin_record();
         wire::ServerBlock block{};
         block.major = 9;
         std::memcpy(block.lv2_address, "127.0.0.1", 10);
         sync::adopt_server_block(block);
       }},
  };
  for (const Case& c : cases) {
    const uint32_t before = g_shell.redraw_requests.load();
    c.change();
    EXPECT_GT(g_shell.redraw_requests.load(), before) << c.what;
  }
  sync::reset_signin_record();
  desk::hide_notice();
}

// Window-sized images alive while the desk idles, and after a dialog came and went.
int window_sized_images() {
  int n = 0;
  for (const draw::ImageSize& s : draw::liveimages())
    if (s.width >= desk::DESK_WIDTH && s.height >= desk::DESK_HEIGHT / 2) ++n;
  return n;
}

TEST_F(IdleFrames, AnIdleDeskKeepsOnlyItsCanvasAndThePageWindowSized) {
  desk::testing::add_post_at(400, 400, "post", 1);
  h.frames(3);
  EXPECT_EQ(window_sized_images(), 2) << "the canvas and the page";
  desk::open_dialog(dialogs::kDialogNewBoard);  // a dialog over a blurred backdrop
  h.frames(3);
  EXPECT_GE(window_sized_images(), 3);
  h.desk->dialogs.close();
  h.frames(3);
  EXPECT_EQ(window_sized_images(), 2) << "the backdrop is not kept after the dialog";
}

}  // namespace
}  // namespace wf::shell
