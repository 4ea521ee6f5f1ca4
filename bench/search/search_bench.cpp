// Search and export against their goals. Each row prints, as counters, the measured figure,
// the goal, ratio = measured / goal (at most 1 meets it) and a floor measured in the same run
// on the same data (what merely touching those bytes costs), so that a slow machine shows as
// a slow floor rather than as a missed goal:
//   - one keystroke (the query run over 10,000 cases on 100 whiteboards, and the eight rows
//     shown read again from the records): goal 5 ms, floor one memchr pass over the index;
//   - the first search after start (the index read from the records, the query, the rows):
//     goal 300 ms, floor one copy of every indexed field;
//   - the index's memory beside the bytes of the indexed fields: goal 1.5;
//   - a 100-case whiteboard as a picture, at 1x and 2x: goal 1 s;
//   - 2,000 cases (20 whiteboards of 100) as Markdown: goal 1 s.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "draw/graphics.h"
#include "export/board_png.h"
#include "export/markdown.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "search/index.h"
#include "store/datastore.h"
#include "store/journal.h"
#include "store/settings.h"
#include "store/timeline.h"

namespace {

using namespace wf;

int g_seconds = 0;
void ticking_time(std::tm* out) {
  std::time_t t = 1488531907 + g_seconds++;
  gmtime_r(&t, out);
}

double ms_since(double t) { return platform::precise_ms() - t; }

void report(benchmark::State& state, double measured, double goal, double floor) {
  state.counters["measured"] = measured;
  state.counters["goal"] = goal;
  state.counters["ratio"] = measured / goal;
  if (floor >= 0) state.counters["floor"] = floor;
}

// A note's text: a few lines of Chinese and English, different for each case.
std::string note_text(int board, int k) {
  static const char* const kLines[] = {
      "周一 项目会议：预算和进度",      "Call the supplier about the invoice",
      "读书笔记：第三章 记忆与学习",    "Groceries: milk, eggs, 西红柿, rice",
      "下周出差 上海 — 订酒店和火车票", "Ideas for the garden: tomatoes, basil",
      "客户反馈整理，优先处理登录问题", "Meeting notes with Anna and 李明",
  };
  std::string t;
  for (int line = 0; line < 6; ++line) {
    t += kLines[(board * 7 + k * 3 + line) % 8];
    t += " #" + std::to_string(board) + "-" + std::to_string(k) + "\n";
  }
  return t;
}

// An account in a temporary folder: `boards` whiteboards (20 to a Dir) of `per_board` posts.
struct Account {
  std::string folder;
  Account(int boards, int per_board) {
    folder = "/tmp/wf_search_bench_XXXXXX";
    if (!mkdtemp(folder.data())) std::abort();
    platform::set_program_folder(folder);
    platform::set_durable_writes(false);
    store::set_local_time_source(ticking_time);
    store::load_settings(-1, "");
    store::load_store(false);
    for (int b = 0; b < boards; ++b) {
      const int d = b / 20, f = b % 20;
      if (d >= store::dir_count()) store::new_dir(("目录 " + std::to_string(d)).c_str());
      while (store::frame_count(d) <= f)
        store::new_frame(d, ("白板 " + std::to_string(store::frame_count(d))).c_str());
      for (int k = 0; k < per_board; ++k) {
        const store::Position p = store::new_case(d, f, ("便签 " + std::to_string(k)).c_str(),
                                                  store::new_stamp(store::kKindCase));
        if (p.kase < 0) std::abort();
        store::CaseRecord* r = store::case_record(p.dir, p.frame, p.kase);
        store::copy_text(r->text, store::kTextField, note_text(b, k).c_str());
        r->x = (k % 10) * 260;
        r->y = (k / 10) * 240;
        r->width = 240;
        r->height = 220;
      }
    }
  }
  ~Account() {
    store::free_store();
    store::free_timeline();
    store::journal_clear_memory();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
};

// One account per process, built on first use (the big one replaces the small one).
Account* g_account = nullptr;
Account& account(int boards, int per_board) {
  static int made_boards = 0, made_per_board = 0;
  if (!g_account || made_boards != boards || made_per_board != per_board) {
    delete g_account;
    g_account = nullptr;
    store::free_store();
    store::free_timeline();
    store::journal_clear_memory();
    g_account = new Account(boards, per_board);
    made_boards = boards;
    made_per_board = per_board;
  }
  return *g_account;
}

const char* const kTyped[] = {"p", "pr", "pro", "项", "项目", "项目 预算", "anna", "anna 李明"};

// The rows the box draws for the first eight hits.
void rows(const search::Index& index, const std::vector<search::Hit>& hits,
          const search::Query& q) {
  search::ResultLine row;
  for (size_t i = 0; i < hits.size() && i < 8; ++i)
    benchmark::DoNotOptimize(index.describe(hits[i], q, &row));
}

void BM_Keystroke10000Cases(benchmark::State& state) {
  account(100, 100);
  search::Index index;
  index.rebuild();
  std::vector<search::Query> queries;
  for (const char* t : kTyped) queries.push_back(search::parse_query(t));
  size_t n = 0;
  const auto start = platform::precise_ms();
  for (auto _ : state) {
    const search::Query& q = queries[n++ % queries.size()];
    const std::vector<search::Hit> hits = index.search(q);
    rows(index, hits, q);
  }
  const double each = ms_since(start) / double(n);
  // The floor: one pass over the index's bytes for a byte it does not hold.
  std::string copy(index.text_bytes(), 'x');
  const auto f = platform::precise_ms();
  for (int i = 0; i < 20; ++i) benchmark::DoNotOptimize(std::memchr(copy.data(), 0, copy.size()));
  report(state, each, 5.0, ms_since(f) / 20);
  state.counters["cases"] = double(index.entry_count());
}
BENCHMARK(BM_Keystroke10000Cases)->Unit(benchmark::kMillisecond);

void BM_FirstSearchAfterStart(benchmark::State& state) {
  account(100, 100);
  const search::Query q = search::parse_query("项目 预算");
  int n = 0;
  double total = 0;
  for (auto _ : state) {
    search::Index index;  // nothing built yet, as when the box first opens
    const auto t = platform::precise_ms();
    index.rebuild();
    rows(index, index.search(q), q);
    total += ms_since(t);
    ++n;
  }
  // The floor: copying every case's title and text once.
  std::string all;
  const auto f = platform::precise_ms();
  for (int d = 0; d < store::dir_count(); ++d)
    for (int fr = 0; fr < store::frame_count(d); ++fr)
      for (int k = 0; k < store::case_count(d, fr); ++k)
        if (const store::CaseRecord* r = store::case_record(d, fr, k)) {
          all.append(r->title, store::field_length(r->title, sizeof r->title));
          all.append(r->text, store::field_length(r->text, sizeof r->text));
        }
  report(state, total / n, 300.0, ms_since(f));
}
BENCHMARK(BM_FirstSearchAfterStart)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_IndexMemory(benchmark::State& state) {
  account(100, 100);
  search::Index index;
  for (auto _ : state) index.rebuild();
  report(state, double(index.memory_bytes()) / double(index.text_bytes()), 1.5, -1);
  state.counters["text_MB"] = double(index.text_bytes()) / (1024.0 * 1024.0);
  state.counters["index_MB"] = double(index.memory_bytes()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_IndexMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Png100Cases(benchmark::State& state) {
  account(20, 100);
  const int scale = int(state.range(0));
  const std::string file = g_account->folder + "/board.png";
  int w = 0, h = 0, n = 0;
  double total = 0;
  for (auto _ : state) {
    const auto t = platform::precise_ms();
    if (exporter::export_board_png(0, 0, file, &w, &h, scale) != exporter::kBoardPngOk)
      state.SkipWithError("the picture was not written");
    total += ms_since(t);
    ++n;
  }
  // The floor: writing a blank picture of the same size.
  draw::usebackend(draw::BACKEND_HEADLESS);
  draw::initgraph(16, 16);
  draw::PIMAGE blank = draw::newimage(w, h);
  const auto f = platform::precise_ms();
  draw::writeimagepng(blank, file.c_str());
  const double floor = ms_since(f);
  draw::dropimage(blank);
  draw::closegraph();
  report(state, total / n, 1000.0, floor);
  state.counters["width"] = w;
  state.counters["height"] = h;
}
BENCHMARK(BM_Png100Cases)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Markdown2000Cases(benchmark::State& state) {
  account(20, 100);
  const std::string out = g_account->folder + "/markdown";
  int n = 0;
  double total = 0;
  exporter::MarkdownReport r;
  for (auto _ : state) {
    const auto t = platform::precise_ms();
    if (exporter::export_markdown(out, &r) != exporter::kMarkdownOk)
      state.SkipWithError("the export failed");
    total += ms_since(t);
    ++n;
  }
  // The floor: writing the same number of bytes as one file per whiteboard, plainly.
  size_t bytes = 0;
  for (const auto& e : std::filesystem::directory_iterator(out))
    if (e.is_regular_file()) bytes += e.file_size();
  const std::string blob(bytes / 20 + 1, 'x');
  const auto f = platform::precise_ms();
  for (int i = 0; i < 20; ++i)
    platform::write_file_atomic(out + "/floor.md", blob.data(), blob.size(), false);
  report(state, total / n, 1000.0, ms_since(f));
  state.counters["cases"] = r.cases;
}
BENCHMARK(BM_Markdown2000Cases)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  delete g_account;
  return 0;
}
