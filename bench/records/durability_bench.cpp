// The cost of durable writes: a case save, a new case, a journal append, the one-second
// auto-save of a typing user (a case save and its merged journal entry) and of five edited
// cases (one folder flush for the pass), each with the
// flushes of the store (argument 1) and without them (argument 0), on the disk that holds
// /tmp. Goal: the auto-save of one edited case under 5 ms with flushes.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "platform/files.h"
#include "platform/paths.h"
#include "store/datastore.h"
#include "store/journal.h"
#include "store/settings.h"
#include "store/timeline.h"

namespace {

using namespace wf::store;

int g_seconds = 0;
void ticking_time(std::tm* out) {
  std::time_t t = 1488531907 + g_seconds++;
  gmtime_r(&t, out);
}

struct Account {
  std::string folder;
  Account() {
    folder = "/tmp/wf_durability_bench_XXXXXX";
    if (!mkdtemp(folder.data())) std::abort();
    wf::platform::set_program_folder(folder);
    set_local_time_source(ticking_time);
    load_settings(-1, "");
    load_store(false);
    new_case(0, 0, "typed", new_stamp(kKindCase));
  }
  ~Account() {
    free_store();
    free_timeline();
    journal_clear_memory();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
};

Account& account() {
  static Account a;
  return a;
}

void set_durable(benchmark::State& state) {
  wf::platform::set_durable_writes(state.range(0) != 0);
  state.SetLabel(state.range(0) ? "with flushes" : "without flushes");
}

void BM_CaseSave(benchmark::State& state) {
  account();
  set_durable(state);
  CaseRecord* c = case_record(0, 0, 0);
  int n = 0;
  for (auto _ : state) {
    c->text[0] = static_cast<char>('a' + (n++ % 26));
    benchmark::DoNotOptimize(save_case(0, 0, 0));
  }
}
BENCHMARK(BM_CaseSave)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(200);

// The one-second ticker's pass for a user typing into one case: the save and the modify
// entry (merged into the pending one after the first).
void BM_AutosaveOfATypingUser(benchmark::State& state) {
  account();
  set_durable(state);
  CaseRecord* c = case_record(0, 0, 0);
  int n = 0;
  for (auto _ : state) {
    c->text[1] = static_cast<char>('a' + (n++ % 26));
    save_case(0, 0, 0);
    journal_append(kOpModify, kClassCase, Position{0, 0, 0});
  }
  state.counters["goal_ms"] = 5;
}
BENCHMARK(BM_AutosaveOfATypingUser)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(200);

// A pass that saves five edited cases of one day folder: data flushed per case, the folder
// once for the pass (argument 1), or everything unflushed (argument 0).
void BM_AutosaveOfFiveCases(benchmark::State& state) {
  account();
  set_durable(state);
  while (case_count(0, 0) < 5) new_case(0, 0, "more", new_stamp(kKindCase));
  int n = 0;
  for (auto _ : state) {
    wf::platform::FolderSyncBatch batch;
    for (int k = 0; k < 5; ++k) {
      case_record(0, 0, k)->text[2] = static_cast<char>('a' + (n++ % 26));
      save_case(0, 0, k);
      journal_append(kOpModify, kClassCase, Position{0, 0, k});
    }
  }
}
BENCHMARK(BM_AutosaveOfFiveCases)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(100);

void BM_NewCase(benchmark::State& state) {
  account();
  set_durable(state);
  static int board = 0;
  for (auto _ : state) {
    if (case_count(0, frame_count(0) - 1) >= kMaxNewCases - 1 || frame_count(0) == 1) {
      state.PauseTiming();
      new_frame(0, ("bench " + std::to_string(board++)).c_str());
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(new_case(0, frame_count(0) - 1, "new", new_stamp(kKindCase)));
  }
}
BENCHMARK(BM_NewCase)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(150);

// A journal entry that is never merged (a Frame rename), appended at the end of "log".
void BM_JournalAppend(benchmark::State& state) {
  account();
  set_durable(state);
  const size_t before = journal_size();
  for (auto _ : state)
    if (journal_append(kOpRename, kClassFrame, Position{0, 0, -1}, "name") != 0)
      state.SkipWithError("journal append failed");
  state.counters["appended"] = static_cast<double>(journal_size() - before);
}
BENCHMARK(BM_JournalAppend)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(300);

}  // namespace

BENCHMARK_MAIN();
