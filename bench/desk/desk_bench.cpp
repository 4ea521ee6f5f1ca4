// One full frame of the desk (update step, mouse step, draw step with the canvas becoming
// the page) at 1920 x 1040 with 100 posts holding text and the night wallpaper fully shown,
// and the same by day (a plain background, cleared each frame), on the headless backend;
// and the parts of the draw step on their own: the cases, the bars and the final exchange.
//
// Also a whiteboard of 1,000 posts ten windows wide with 100 on the window, with and
// without leaving the off-window cases out.
//
// A burst of 2,000 typed characters (an input method, a text expander) is taken whole by
// the frame after it arrived.
//
// Goals on one core: 100 visible posts <= 3 ms a frame; the 1,000-post whiteboard <= 5.5 ms,
// the budget of the 180-frame rate; the frame that takes a 2,000-key burst <= 50 ms.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "cases/case_widget.h"
#include "tests/desk/desk_harness.h"

namespace {

using namespace wf;
using wf::desk::testing::DeskHarness;

constexpr double kGoalVisibleMs = 3.0;   // 100 posts on the window
constexpr double kGoalThousandMs = 5.5;  // 1,000 posts, 100 of them on the window

DeskHarness* g_harness = nullptr;

// The desk with 100 posts spread over the screen, each with a few lines of text.
DeskHarness& harness() {
  if (g_harness) return *g_harness;
  g_harness = new DeskHarness();
  DeskHarness& h = *g_harness;
  desk::testing::g_test_time.tm_hour = 21;
  h.start();
  h.open_desk();
  desk::testing::fill_board_with_posts();
  h.frames(300);  // the stars at full strength
  return h;
}

void BM_FullFrame(benchmark::State& state) {
  DeskHarness& h = harness();
  int i = 0;
  for (auto _ : state) {
    draw::inject_mouse(draw::MOUSE_MOVE, 200 + (i++ % 400), 700);
    h.frame();
    draw::drawtarget(nullptr);
  }
  state.SetLabel("100 posts on the window; goal: full frame <= 3 ms");
}
BENCHMARK(BM_FullFrame)->Unit(benchmark::kMillisecond);

void BM_FullFrameByDay(benchmark::State& state) {
  DeskHarness& h = harness();
  desk::testing::g_test_time.tm_hour = 12;
  int i = 0;
  for (auto _ : state) {
    draw::inject_mouse(draw::MOUSE_MOVE, 200 + (i++ % 400), 700);
    h.frame();
    draw::drawtarget(nullptr);
  }
  desk::testing::g_test_time.tm_hour = 21;
  h.frames(300);
  state.SetLabel("100 posts, no night sky: the canvas cleared; goal <= 3 ms");
}
BENCHMARK(BM_FullFrameByDay)->Unit(benchmark::kMillisecond);

// A second whiteboard at the case limit: 1,000 posts in a grid ten windows wide, of which the
// first hundred (ten columns by ten rows) are on the window. Off-window cases must cost
// (nearly) nothing: goal 5.5 ms per full frame, like the board of 100.
void show_board_of_thousand(DeskHarness& h) {
  static int frame = -1;
  if (frame < 0) {
    frame = store::new_frame(0, "thousand").frame;
    for (int i = 0; i < desk::kBoardSlots; ++i) {
      auto rec = std::make_unique<store::CaseRecord>();
      store::init_case_record(rec.get(), store::new_stamp(store::kKindCase), "post");
      std::string text = "Line of post " + std::to_string(i) + "\nsecond line\n";
      store::copy_text(rec->text, sizeof rec->text, text.c_str());
      const int column = (i % 10) + 10 * (i / 100), row = (i / 10) % 10;
      rec->x = column * 190 + 10;
      rec->y = row * 100 + 10;
      rec->width = 250;
      rec->height = 160;
      rec->skin = static_cast<uint16_t>(i % 10);
      store::put_case(0, frame, std::move(rec));
    }
  }
  if (store::g_store.cur_frame != frame) {
    desk::store_layout(0, store::g_store.cur_frame);
    store::g_store.cur_frame = frame;
    desk::load_board(0, frame, true);
    h.frames(3);
  }
}

void BM_FullFrameThousandCases(benchmark::State& state) {
  DeskHarness& h = harness();
  show_board_of_thousand(h);
  int i = 0;
  for (auto _ : state) {
    draw::inject_mouse(draw::MOUSE_MOVE, 200 + (i++ % 400), 700);
    h.frame();
    draw::drawtarget(nullptr);
  }
  state.SetLabel("1,000 posts, 100 on the window; goal: full frame <= 5.5 ms");
}

void BM_DrawCases(benchmark::State& state) {
  DeskHarness& h = harness();
  for (auto _ : state) {
    draw::drawtarget(h.desk->canvas);
    desk::draw_cases(false, 300, 700);
    draw::drawtarget(nullptr);
  }
}
BENCHMARK(BM_DrawCases)->Unit(benchmark::kMillisecond);

void BM_DrawBars(benchmark::State& state) {
  DeskHarness& h = harness();
  for (auto _ : state) {
    draw::drawtarget(h.desk->canvas);
    h.desk->tools_bar.draw();
    h.desk->selector.draw(false, desk::HIT_EMPTY);
    h.desk->top_menu.draw();
    h.desk->top_bar.draw(false);
    draw::drawtarget(nullptr);
  }
}
BENCHMARK(BM_DrawBars)->Unit(benchmark::kMillisecond);

// The clear before the draw step (left out while the sky covers the canvas) and the night
// wallpaper at full strength.
void BM_ClearAndWallpaper(benchmark::State& state) {
  DeskHarness& h = harness();
  draw::PIMAGE strip = draw::newimage(1920, 1040 - h.desk->top_bar_height());
  for (auto _ : state) {
    h.desk->clear_canvas();
    draw::drawtarget(h.desk->canvas);
    draw::putimage(0, h.desk->top_bar_height(), strip);
    draw::drawtarget(nullptr);
  }
  draw::dropimage(strip);
}
BENCHMARK(BM_ClearAndWallpaper)->Unit(benchmark::kMillisecond);

// The canvas becoming the page: exchanged, not copied.
void BM_FinalCopy(benchmark::State& state) {
  DeskHarness& h = harness();
  for (auto _ : state) {
    draw::drawtarget(nullptr);
    if (!draw::swappage(h.desk->canvas)) draw::putimage(0, 0, h.desk->canvas);
  }
}
BENCHMARK(BM_FinalCopy)->Unit(benchmark::kMillisecond);

void BM_TypingBurstFrame(benchmark::State& state) {
  DeskHarness& h = harness();
  desk::testing::g_test_time.tm_hour = 12;
  const int x = 900, y = 520;
  cases::CaseWidget* w = nullptr;
  for (auto _ : state) {
    state.PauseTiming();
    draw::inject_mouse(draw::MOUSE_DOWN, x, y, draw::MOUSE_LEFT);
    draw::inject_mouse(draw::MOUSE_UP, x, y, draw::MOUSE_LEFT);
    h.frame();  // the post under the pointer comes to the front with the caret
    w = desk::current_board().widgets[desk::front_slot()];
    store::copy_text(w->record()->text, sizeof w->record()->text, "start\n");
    w->layout(cases::kLayoutFull);
    for (int i = 0; i < 2000; ++i) draw::inject_char(static_cast<char16_t>('a' + i % 26));
    state.ResumeTiming();
    h.frame();
  }
  if (!w || std::string(w->record()->text).size() < 2000)
    state.SkipWithError("the burst was not taken");
  state.SetLabel("2,000 keys into a post in one frame; goal <= 50 ms");
}
BENCHMARK(BM_TypingBurstFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullFrameThousandCases)->Unit(benchmark::kMillisecond);

// The same with every off-window case drawn in full, for comparison.
void BM_FullFrameThousandCasesUnculled(benchmark::State& state) {
  desk::g_cull_cases = false;
  BM_FullFrameThousandCases(state);
  desk::g_cull_cases = true;
  state.SetLabel("1,000 posts, every one drawn: what culling saves");
}
BENCHMARK(BM_FullFrameThousandCasesUnculled)->Unit(benchmark::kMillisecond);

// What the drawing layer holds for the desk of 100 posts: the window-sized images by name
// of what they are, then the rest by count and size.
void print_image_memory() {
  DeskHarness& h = harness();
  const int w = h.desk->width, ht = h.desk->height;
  size_t window_sized = 0, window_bytes = 0, other = 0, other_bytes = 0;
  for (const draw::ImageSize& s : draw::liveimages()) {
    const size_t bytes = size_t(s.width) * size_t(s.height) * 4;
    if (s.width >= w && s.height >= ht / 2)
      ++window_sized, window_bytes += bytes;
    else
      ++other, other_bytes += bytes;
  }
  std::printf(
      "images held with 100 posts shown: %zu window-sized (canvas, page, night sky), "
      "%.1f MB; %zu others (cases' looks and content, bars, skins), %.1f MB\n",
      window_sized, window_bytes / 1048576.0, other, other_bytes / 1048576.0);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::printf(
      "desk frame benchmark: 1920 x 1040, 100 posts with text; goals per full frame on "
      "one core: %.1f ms with 100 posts on the window, %.1f ms with 1,000 posts over a "
      "whiteboard ten windows wide\n",
      kGoalVisibleMs, kGoalThousandMs);
  print_image_memory();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_harness) g_harness->stop();
  return 0;
}
