// Post editor figures on the headless backend.
//
// Goal: one keystroke on a post of the new-case size (422 x 300) at full length (3,970 bytes
// with 10 pictures whose previews are cached) within 100 us of CPU: the insertion, the layout
// keeping the previews, the caret synchronisation, the undo snapshot and the redraw of the content
// image. The cost must grow linearly with the text: BM_Keystroke runs at 1,000 and at 3,970 bytes.
// A full layout that builds the previews from the picture files (a whiteboard load after the
// previews were deleted) is BM_FullLayoutBuildingPreviews; with the preview files present,
// BM_FullLayoutReadingPreviews.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "cases/case_widget.h"
#include "draw/graphics.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "store/records.h"
#include "store/stamp.h"

using namespace wf;

namespace {

constexpr int kPictures = 10;

struct Post {
  std::string folder;
  std::unique_ptr<store::CaseRecord> rec = std::make_unique<store::CaseRecord>();
  cases::CaseWidget widget;
  std::string pictures[kPictures];

  explicit Post(int length) {
    char pattern[] = "/tmp/wf-bench-XXXXXX";
    folder = mkdtemp(pattern);
    platform::use_virtual_clock(true);
    platform::set_program_folder(folder);
    draw::usebackend(draw::BACKEND_HEADLESS);
    draw::initgraph(1200, 900);
    cases::g_case_desk = cases::CaseDesk{};
    cases::g_case_desk.front_slot = [] { return 0; };
    cases::g_case_desk.focus = [] { return 100; };
    std::string dir = platform::native_path(std::string(store::kLocalDataRoot) + "1\\jpg");
    std::system(("mkdir -p '" + dir + "'").c_str());
    store::Stamp own{};
    own.kind = store::kKindCase;
    own.year = 2026;
    store::init_case_record(rec.get(), own, "Bench");
    rec->width = 422;  // the size of a new case
    rec->height = 300;
    for (int i = 0; i < kPictures; ++i) {
      char path[64];
      std::snprintf(path, sizeof path, "1\\jpg\\bench_%02d.jpg", i);
      pictures[i] = platform::native_path(std::string(store::kLocalDataRoot) + path);
      draw::PIMAGE img = draw::newimage(800, 600);
      uint32_t* px = draw::imagebuffer(img);
      for (int p = 0; p < 800 * 600; ++p) px[p] = 0x204080u + static_cast<uint32_t>(p % 97);
      draw::writeimagejpeg(img, pictures[i].c_str(), 85);
      draw::dropimage(img);
      rec->items[i].kind = 0x1012;
      std::snprintf(rec->items[i].name, sizeof rec->items[i].name, "bench_%02d.jpg", i);
      std::snprintf(rec->items[i].path, sizeof rec->items[i].path, "%s", path);
    }
    // Text lines in English and Chinese with the ten markers spread through them; the
    // closing newlines make up the length.
    std::string text;
    const std::string lines[2] = {"Call the printer about the flyers today\n",
                                  "第一章：白板上的想法与颜色分类 notes\n"};
    int marker = 0;
    for (int n = 0; static_cast<int>(text.size()) < length - 3 - 40; ++n) {
      if (n % 6 == 5 && marker < kPictures) {
        char m[16];
        std::snprintf(m, sizeof m, "**img:%02d\n", marker++);
        text += m;
      } else {
        text += lines[n % 2];
      }
    }
    while (static_cast<int>(text.size()) < length - 3) text += 'x';
    std::snprintf(rec->text, sizeof rec->text, "%s", text.c_str());
    rec->caret_offset = static_cast<int32_t>(text.size() / 2);
    widget.create_on(rec.get(), {0, 0, 0}, 0, 0, 0);
    widget.hover_update(false, -1, -1);
  }
  ~Post() {
    widget.destroy();
    draw::closegraph();
    std::system(("rm -rf '" + folder + "'").c_str());
  }
};

void BM_Keystroke(benchmark::State& state) {
  Post post(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    post.widget.key('x');
    post.widget.hover_update(false, -1, -1);  // redraws the content image
    post.widget.key(kKeyBackspace);
    post.widget.hover_update(false, -1, -1);
  }
  state.counters["us_per_key"] =
      benchmark::Counter(2.0 * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["bytes"] = post.widget.text_length();
  state.SetLabel("goal: us_per_key <= 100 at 3970 bytes, linear in the length");
}
BENCHMARK(BM_Keystroke)->Arg(1000)->Arg(3970)->Unit(benchmark::kMicrosecond);

// The part of a keystroke that grows with the text: the layout keeping the previews.
void BM_LayoutKeep(benchmark::State& state) {
  Post post(static_cast<int>(state.range(0)));
  for (auto _ : state) post.widget.layout(cases::kLayoutKeep);
  state.counters["bytes"] = post.widget.text_length();
  state.SetLabel("linear in the length");
}
BENCHMARK(BM_LayoutKeep)->Arg(1000)->Arg(3970)->Unit(benchmark::kMicrosecond);

void BM_FullLayoutBuildingPreviews(benchmark::State& state) {
  Post post(3970);
  for (auto _ : state) {
    state.PauseTiming();
    for (const std::string& p : post.pictures) std::remove((p + "_preview.jpg").c_str());
    state.ResumeTiming();
    post.widget.layout(cases::kLayoutFull);
  }
  state.SetLabel("10 previews built from 800 x 600 pictures");
}
BENCHMARK(BM_FullLayoutBuildingPreviews)->Unit(benchmark::kMillisecond);

void BM_FullLayoutReadingPreviews(benchmark::State& state) {
  Post post(3970);
  for (auto _ : state) post.widget.layout(cases::kLayoutFull);
  state.SetLabel("10 previews read from their _preview.jpg files");
}
BENCHMARK(BM_FullLayoutReadingPreviews)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
