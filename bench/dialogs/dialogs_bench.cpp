// Opening a dialog on a 1920 x 1040 desk with 100 posts (the desk redrawn once, copied and
// blurred four times into the backdrop), one frame with the new-case dialog open, and one
// frame of the same desk with no dialog, on the headless backend.
//
// Goals: opening within 16 ms (no dropped frame at 60 frames per second); a frame with a
// dialog open no slower than a frame without one.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "cases/case_widget.h"
#include "desk/dialog_host.h"
#include "tests/desk/desk_harness.h"

namespace {

using namespace wf;
using wf::desk::testing::DeskHarness;

constexpr double kOpenGoalMs = 16.0;

DeskHarness* g_harness = nullptr;

DeskHarness& harness() {
  if (g_harness) return *g_harness;
  g_harness = new DeskHarness();
  DeskHarness& h = *g_harness;
  h.start();
  h.open_desk();
  desk::testing::fill_board_with_posts();
  h.frames(3);
  return h;
}

void open_new_case(DeskHarness& h) {
  desk::DESK_DIALOG = dialogs::kDialogNewCase;
  h.desk->dialogs.open(dialogs::kDialogNewCase);
}

void BM_OpenDialog(benchmark::State& state) {
  DeskHarness& h = harness();
  for (auto _ : state) {
    open_new_case(h);
    state.PauseTiming();
    h.desk->dialogs.close();
    state.ResumeTiming();
  }
  state.SetLabel("goal: open < 16 ms");
}
BENCHMARK(BM_OpenDialog)->Unit(benchmark::kMillisecond);

// The parts of the opening on their own: the desk redrawn, and one blur pass.
void BM_RedrawDesk(benchmark::State& state) {
  DeskHarness& h = harness();
  for (auto _ : state) {
    draw::clearimage(h.desk->canvas);
    h.desk->draw_scene(false);
    draw::drawtarget(nullptr);
  }
}
BENCHMARK(BM_RedrawDesk)->Unit(benchmark::kMillisecond);

void BM_BlurPass(benchmark::State& state) {
  harness();
  draw::PIMAGE img = draw::newimage(1920, 1040);
  for (auto _ : state) draw::imagefilter_blurring(img, 240, 231);
  draw::dropimage(img);
}
BENCHMARK(BM_BlurPass)->Unit(benchmark::kMillisecond);

void BM_FrameWithDialog(benchmark::State& state) {
  DeskHarness& h = harness();
  open_new_case(h);
  int i = 0;
  for (auto _ : state) {
    draw::inject_mouse(draw::MOUSE_MOVE, 200 + (i++ % 400), 700);
    h.frame();
  }
  h.desk->dialogs.close();
  state.SetLabel("goal: no slower than without");
}
BENCHMARK(BM_FrameWithDialog)->Unit(benchmark::kMillisecond);

void BM_FrameWithoutDialog(benchmark::State& state) {
  DeskHarness& h = harness();
  int i = 0;
  for (auto _ : state) {
    draw::inject_mouse(draw::MOUSE_MOVE, 200 + (i++ % 400), 700);
    h.frame();
  }
}
BENCHMARK(BM_FrameWithoutDialog)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::printf(
      "dialog benchmark: 1920 x 1040 desk, 100 posts; goals: opening a dialog (backdrop "
      "capture and blur) < %.0f ms, a frame with a dialog open no slower than without\n",
      kOpenGoalMs);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_harness) g_harness->stop();
  return 0;
}
