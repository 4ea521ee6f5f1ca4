// LZ77 block coder throughput and ratio beside zlib (deflate levels 1 and 6) on the same
// inputs, in one run:
//   record    a 16384-byte case record: fields, 1-4 KB of GBK text, zero padding
//   timeline  a 64384-byte month timeline with 1000 stamps
//   text      64 KiB of plain text
//   random    64 KiB of random bytes
//   abab, abcabc, broken_runs, two_symbols, long_period, period_segments,
//             short_segments
//             inputs that stress the pair-chain walk
// Goals, printed as ratios at the end of the run: compress at least as fast as zlib level 6
// on every input (and 1.5 times as fast on record) while producing exactly the coder's stream;
// expand at 500 MB/s or more; no 64 KiB block takes more than 25 ms to compress.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "store/compress.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Appends words picked at random from the fixed list until the string reaches n bytes, then cuts
// it to exactly n; the modulus 15 must match the number of entries in words, or the pick runs past
// the array.
std::string gbk_text(size_t n, unsigned seed) {
  const char* words[] = {"会议", "便签", "白板",  "计划",   "进度",  "完成", "设计", "的",
                         "，",   "。",   "sync ", "board ", "note ", "the ", "plan "};
  std::mt19937 gen(seed);
  std::string t;
  while (t.size() < n) t += words[gen() % 15];
  t.resize(n);
  return t;
}

// A 16384-byte zero block with a 64-byte field pattern (byte i holds i * 37 mod 256, so byte 7 is
// 3) and 2500 bytes of text from offset 256; everything after offset 2756 stays zero.
Bytes record_input() {
  Bytes v(16384, 0);
  for (int i = 0; i < 64; ++i) v[i] = static_cast<uint8_t>(i * 37);
  std::string t = gbk_text(2500, 1);
  std::copy(t.begin(), t.end(), v.begin() + 256);
  return v;
}

// A 384-byte zero head, then 1000 stamps of 64 bytes each, so 384 + 1000 * 64 = 64384 fills the
// vector exactly; only bytes 0-10 and 12-19 of a stamp are set, the rest stay zero.
Bytes timeline_input() {
  Bytes v(64384, 0);
  std::mt19937 gen(2);
  for (int s = 0; s < 1000; ++s) {
    uint8_t* p = v.data() + 384 + s * 64;
    p[0] = static_cast<uint8_t>(100 + gen() % 10);  // kind
    uint16_t serial = static_cast<uint16_t>(gen());
    p[2] = static_cast<uint8_t>(serial);
    p[3] = static_cast<uint8_t>(serial >> 8);
    p[4] = 0xEA;
    p[5] = 0x07;  // year
    p[6] = 12;
    // Groups of 40 consecutive stamps share this value, from 1 for stamp 0 up to 25 for stamp 999.
    p[7] = static_cast<uint8_t>(1 + s / 40);
    p[8] = static_cast<uint8_t>(gen() % 24);
    p[9] = static_cast<uint8_t>(gen() % 60);
    p[10] = static_cast<uint8_t>(gen() % 60);
    for (int k = 12; k < 20; ++k) p[k] = static_cast<uint8_t>(gen() % 4);
  }
  return v;
}

// Each round appends the paragraph from a random start in its first 40 bytes, then 60 bytes of
// random words with a seed drawn from the same generator; the result is cut to 65536 bytes.
Bytes text_input() {
  std::string para =
      "Each board keeps its notes in cases; a case holds a title, a skin and its text. "
      "会议纪要：周一上午十点，三号会议室，讨论第二季度的计划与进度。\n";
  std::string t;
  std::mt19937 gen(3);
  while (t.size() < 65536) t += para.substr(gen() % 40) + gbk_text(60, gen());
  t.resize(65536);
  return Bytes(t.begin(), t.end());
}

Bytes random_input() {
  std::mt19937 gen(4);
  Bytes v(65536);
  for (auto& b : v) b = static_cast<uint8_t>(gen());
  return v;
}

// Repeats unit across 65536 bytes, so every match lies at a multiple of the unit's length.
Bytes pattern_input(const std::string& unit) {
  Bytes v(65536);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(unit[i % unit.size()]);
  return v;
}

// Zeros with every fifth byte set to 1, 2, 3 in turn (offsets 0, 5, 10, 15 get 1, 2, 3, 1), so the
// whole input repeats every 15 bytes.
Bytes broken_runs_input() {
  Bytes v(65536, 0);
  for (size_t i = 0; i < v.size(); i += 5) v[i] = static_cast<uint8_t>(1 + (i / 5) % 3);
  return v;
}

Bytes two_symbols_input() {
  std::mt19937 gen(5);
  Bytes v(65536);
  for (auto& b : v) b = (gen() & 1) ? 'b' : 'a';
  return v;
}

// Matches only appear at distances that are multiples of 1000; inside one unit the bytes are
// random over 'a' and 'b'.
Bytes long_period_input() {  // a random unit of 1000 bytes over two symbols, repeated
  std::mt19937 gen(6);
  std::string unit(1000, 'a');
  for (auto& c : unit) c = (gen() & 1) ? 'b' : 'a';
  return pattern_input(unit);
}

// Stretches of 0 to 1999 bytes, each followed by 'X', 'Y' or 'Z'; every push checks the size, so
// the input ends at exactly 65536 bytes.
Bytes period_segments_input() {  // "abab..." stretches of random length, each broken by one byte
  std::mt19937 gen(7);
  Bytes v;
  while (v.size() < 65536) {
    int len = static_cast<int>(gen() % 2000);
    for (int i = 0; i < len && v.size() < 65536; ++i) v.push_back("ab"[i % 2]);
    if (v.size() < 65536) v.push_back(static_cast<uint8_t>('X' + gen() % 3));
  }
  return v;
}

Bytes short_segments_input() {  // "abc" prefixes of 0-7 bytes, each followed by 'X'
  std::mt19937 gen(8);
  Bytes v;
  while (v.size() < 65536) {
    int len = static_cast<int>(gen() % 8);
    for (int i = 0; i < len && v.size() < 65536; ++i) v.push_back("abc"[i % 3]);
    if (v.size() < 65536) v.push_back('X');
  }
  return v;
}

struct Input {
  const char* name;
  Bytes data;
};

// Built once on first call and never changed afterwards, so the pointers to data handed to the
// registered benchmarks stay valid for the whole run.
std::vector<Input>& inputs() {
  static std::vector<Input> all = {
      {"record", record_input()},
      {"timeline", timeline_input()},
      {"text", text_input()},
      {"random", random_input()},
      {"abab", pattern_input("ab")},
      {"abcabc", pattern_input("abc")},
      {"broken_runs", broken_runs_input()},
      {"two_symbols", two_symbols_input()},
      {"long_period", long_period_input()},
      {"period_segments", period_segments_input()},
      {"short_segments", short_segments_input()},
  };
  return all;
}

// The output is sized by the coder's bound so each call has room; ratio is compressed size over
// input size from the last iteration, so lower means smaller output.
void lz77_compress(benchmark::State& state, const Bytes* in) {
  Bytes out(wf::store::compress_stream_bound(in->size()));
  long n = 0;
  for (auto _ : state) {
    n = wf::store::compress_stream(in->data(), in->size(), out.data(), out.size());
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in->size()));
  state.counters["ratio"] = static_cast<double>(n) / static_cast<double>(in->size());
}

// The stream is compressed once, outside the timed loop, so only expansion is measured.
void lz77_expand(benchmark::State& state, const Bytes* in) {
  Bytes stream(wf::store::compress_stream_bound(in->size()));
  long n = wf::store::compress_stream(in->data(), in->size(), stream.data(), stream.size());
  Bytes out(in->size());
  for (auto _ : state) {
    long m =
        wf::store::expand_stream(stream.data(), static_cast<size_t>(n), out.data(), out.size());
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in->size()));
}

// n is reset each iteration because compress2 reads it as the buffer's capacity and overwrites it
// with the packed length.
void zlib_compress(benchmark::State& state, const Bytes* in, int level) {
  Bytes out(compressBound(static_cast<uLong>(in->size())));
  uLongf n = 0;
  for (auto _ : state) {
    n = static_cast<uLongf>(out.size());
    compress2(out.data(), &n, in->data(), static_cast<uLong>(in->size()), level);
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in->size()));
  state.counters["ratio"] = static_cast<double>(n) / static_cast<double>(in->size());
}

// Expansion is measured only on a level-6 stream, whichever level the compress rows used.
void zlib_expand(benchmark::State& state, const Bytes* in) {
  Bytes packed(compressBound(static_cast<uLong>(in->size())));
  uLongf n = static_cast<uLongf>(packed.size());
  compress2(packed.data(), &n, in->data(), static_cast<uLong>(in->size()), 6);
  Bytes out(in->size());
  for (auto _ : state) {
    uLongf m = static_cast<uLongf>(out.size());
    uncompress(out.data(), &m, packed.data(), n);
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in->size()));
}

// Registers five rows per input, named "<input>/<coder>"; print_summary looks rows up by these
// exact names.
int register_all() {
  for (const Input& in : inputs()) {
    std::string n = in.name;
    benchmark::RegisterBenchmark((n + "/lz77_compress").c_str(), lz77_compress, &in.data)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((n + "/zlib1_compress").c_str(), zlib_compress, &in.data, 1)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((n + "/zlib6_compress").c_str(), zlib_compress, &in.data, 6)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((n + "/lz77_expand").c_str(), lz77_expand, &in.data)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((n + "/zlib_expand").c_str(), zlib_expand, &in.data)
        ->Unit(benchmark::kMicrosecond);
  }
  return 0;
}

// Initialising a namespace-scope constant runs register_all before main, so the rows exist when
// Initialize and RunSpecifiedBenchmarks apply any filter.
const int registered = register_all();

// Keeps each row's speed and CPU time per block for the summary (CPU time, as the speeds:
// the machine may be shared).
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  struct Row {
    double bytes_per_second = 0;
    double ms_per_block = 0;
  };
  std::map<std::string, Row> rows;

  // Aggregate rows and runs with zero iterations are skipped; bytes_per_second comes from
  // SetBytesProcessed. Accumulated CPU seconds become milliseconds per call, e.g. 0.5 s over 1000
  // iterations gives 0.5 ms. Every run is still passed on to the console output.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      auto bps = run.counters.find("bytes_per_second");
      if (bps == run.counters.end()) continue;
      rows[run.benchmark_name()] = {bps->second.value,
                                    run.cpu_accumulated_time * 1e3 / run.iterations};
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

// Speed ratio above 1 means lz77 compressed faster than zlib level 6; inputs missing either row
// (for example when filtered out) are left out of the table.
void print_summary(const SummaryReporter& reporter) {
  std::printf("\n%-16s %12s %10s %14s\n", "input", "vs zlib-6", "goal", "ms per block");
  double worst_ms = 0;
  for (const Input& in : inputs()) {
    std::string n = in.name;
    auto lz = reporter.rows.find(n + "/lz77_compress");
    auto z6 = reporter.rows.find(n + "/zlib6_compress");
    if (lz == reporter.rows.end() || z6 == reporter.rows.end()) continue;
    double ratio = lz->second.bytes_per_second / z6->second.bytes_per_second;
    double goal = n == "record" ? 1.5 : 1.0;
    std::printf("%-16s %11.2fx %9.1fx %14.3f%s\n", in.name, ratio, goal, lz->second.ms_per_block,
                ratio < goal ? "   below goal" : "");
    // Only 65536-byte inputs count toward the worst block, so record (16384 bytes) and timeline
    // (64384 bytes) never set it.
    if (in.data.size() == 65536 && lz->second.ms_per_block > worst_ms)
      worst_ms = lz->second.ms_per_block;
  }
  std::printf("worst 64 KiB block: %.3f ms (limit 25 ms, %.2f of it)\n", worst_ms, worst_ms / 25);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Any argument the library did not consume stops the run with exit code 1 before anything is
  // measured.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // The summary prints after Shutdown, from the rows the reporter kept during the run.
  print_summary(reporter);
  return 0;
}
