// Fixed test vectors: inputs with their exact block streams and sealed images (given seeds),
// kept in tests/vectors. Any change to the coder or the cipher that alters bytes on disk or
// on the wire fails here. WF_WRITE_VECTORS=1 writes the files afresh (only after a deliberate
// format change; the old files are the reference).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "store/compress.h"
#include "store/sealed.h"
#include "store/settings.h"

namespace wf::store {
namespace {

using Bytes = std::vector<uint8_t>;

// Vector files live under WF_SOURCE_DIR/tests/vectors. When the variable is unset, the path starts
// from "..", which is resolved against the working directory.
std::string vector_path(const std::string& name) {
  const char* top = std::getenv("WF_SOURCE_DIR");
  return std::string(top ? top : "..") + "/tests/vectors/" + name;
}

// Writing is on only when WF_WRITE_VECTORS is exactly "1". Any other value, or no value at all,
// leaves the reference files untouched and only read.
bool writing() {
  const char* w = std::getenv("WF_WRITE_VECTORS");
  return w && std::string(w) == "1";
}

Bytes load(const std::string& name) {
  std::ifstream f(vector_path(name), std::ios::binary);
  // A missing file is a non-fatal failure that names the path. It then reads as empty bytes, which
  // the coder test stops on and the seal test compares against.
  EXPECT_TRUE(f.good()) << vector_path(name);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

void store(const std::string& name, const Bytes& data) {
  std::ofstream f(vector_path(name), std::ios::binary);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// The inputs, built by fixed rules; written once, then read back from the files.
Bytes make_input(const std::string& name) {
  // Names not handled below, such as "empty", leave v empty, so the "empty" seal vector seals zero
  // bytes.
  Bytes v;
  if (name == "text") {
    std::string t;
    const char* lines[] = {"会议纪要：周一上午十点，三号会议室。\r\n",
                           "Sync the board before leaving.\r\n",
                           "待办：整理便签，更新时间线。\r\n"};
    // (i * 7) % 3 equals i % 3, so the three lines repeat in order, each followed by its index.
    // The loop stops once the byte length, in the literals' execution character set, reaches 3000,
    // so the input ends a little past 3000 bytes.
    for (int i = 0; t.size() < 3000; ++i) t += lines[(i * 7) % 3] + std::to_string(i);
    v.assign(t.begin(), t.end());
  } else if (name == "record") {  // a case record: a little text, then zero padding
    std::string t = "标题：季度计划 / Quarterly plan. 内容：第一阶段完成设计，第二阶段联调。";
    v.assign(4096, 0);
    // The text starts at offset 64, after a 16-byte header made by the loop below: 0, 13, 26, ...,
    // 195. Everything after the text stays zero.
    std::copy(t.begin(), t.end(), v.begin() + 64);
    for (int i = 0; i < 16; ++i) v[i] = static_cast<uint8_t>(i * 13);
  } else if (name == "periodic") {
    for (int i = 0; i < 3000; ++i) v.push_back(static_cast<uint8_t>("abcab"[i % 5]));
  } else if (name == "binary") {
    uint32_t x = 12345;
    for (int i = 0; i < 2000; ++i) {
      // uint32_t arithmetic wraps modulo 2^32, so the seed 12345 gives the same 2000 'a'/'b' bytes
      // on every platform. Bit 16 of each state picks the letter.
      x = x * 1103515245u + 12345u;
      v.push_back((x >> 16) & 1 ? 'b' : 'a');
    }
  } else if (name == "runs") {
    // In each 97-byte period, positions 0 to 59 are zero and the rest are i % 7. That value can
    // itself be zero, for example at i = 63.
    for (int i = 0; i < 3000; ++i) v.push_back(static_cast<uint8_t>((i % 97) < 60 ? 0 : i % 7));
  } else if (name == "settings") {
    SettingsRecord r;
    r.set_new_account();
    v.assign(r.bytes, r.bytes + kSettingsSize);
  } else if (name == "table") {
    // Every third byte is 0xFF and the others are i truncated to 8 bits, so i = 301 gives 45.
    for (int i = 0; i < 644; ++i) v.push_back(static_cast<uint8_t>(i % 3 == 0 ? 0xFF : i));
  }
  return v;
}

const char* const kCoderVectors[] = {"text", "record", "periodic", "binary", "runs"};

struct SealVector {
  const char* input;
  int32_t seed;
};
// Each sealed image file name carries its seed, e.g. seal_settings_-5.sealed, so one input can be
// checked under several seeds.
const SealVector kSealVectors[] = {
    {"empty", 1}, {"table", 20261211}, {"settings", -5}, {"text", 1010000}};

TEST(Vectors, CoderStreamsAreFixed) {
  for (const char* name : kCoderVectors) {
    std::string in_name = std::string("lz_") + name + ".in",
                out_name = std::string("lz_") + name + ".lz";
    if (writing()) store(in_name, make_input(name));
    Bytes input = load(in_name);
    ASSERT_FALSE(input.empty()) << name;
    Bytes stream(compress_stream_bound(input.size()));
    // The buffer is sized by compress_stream_bound and then cut to the returned length. A result
    // of 0 or below ends this test.
    long n = compress_stream(input.data(), input.size(), stream.data(), stream.size());
    ASSERT_GT(n, 0);
    stream.resize(static_cast<size_t>(n));
    // In writing mode the stream file is written from this run and so matches it trivially. Only
    // later runs compare against the saved bytes.
    if (writing()) store(out_name, stream);
    Bytes want = load(out_name);
    EXPECT_EQ(stream, want) << name;
    Bytes back(input.size());
    // The reference stream is expanded, not the fresh one, so a stored stream that no longer
    // decodes to its input fails even when compression still matches.
    EXPECT_EQ(expand_stream(want.data(), want.size(), back.data(), back.size()),
              static_cast<long>(input.size()));
    EXPECT_EQ(back, input) << name;
  }
}

TEST(Vectors, SealedImagesAreFixed) {
  for (const SealVector& v : kSealVectors) {
    std::string in_name = std::string("seal_") + v.input + ".in";
    std::string out_name =
        std::string("seal_") + v.input + "_" + std::to_string(v.seed) + ".sealed";
    if (writing()) store(in_name, make_input(v.input));
    Bytes input = load(in_name);
    Bytes sealed(sealed_size(input.size()));
    // seal_with_seed must report exactly sealed_size bytes, so the image length depends on the
    // input length alone.
    ASSERT_EQ(seal_with_seed(v.seed, input.data(), input.size(), sealed.data(), sealed.size()),
              static_cast<long>(sealed.size()));
    if (writing()) store(out_name, sealed);
    Bytes want = load(out_name);
    EXPECT_EQ(sealed, want) << out_name;
    // One spare byte means a return equal to input.size() comes from the image, not from the
    // buffer's capacity. The spare byte is dropped before the comparison.
    Bytes back(input.size() + 1);
    EXPECT_EQ(unseal(want.data(), want.size(), back.data(), back.size()),
              static_cast<long>(input.size()));
    back.resize(input.size());
    EXPECT_EQ(back, input) << out_name;
  }
}

}  // namespace
}  // namespace wf::store
