// Shared set-up of the sync client tests (see sync_fixture.h).
#include "tests/sync/sync_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/clock.h"
#include "platform/paths.h"
#include "store/stamp.h"

namespace wf::sync::testing {
namespace {

// One fixed time shared by every test in the process, returned by fixed_clock.
std::tm g_clock{};

void fixed_clock(std::tm* out) { *out = g_clock; }

}  // namespace

void set_clock(int hour, int minute, int second) {
  g_clock = std::tm{};
  // std::tm counts years from 1900 and months from 0, so this is 17 May 2026.
  g_clock.tm_year = 2026 - 1900;
  g_clock.tm_mon = 4;
  g_clock.tm_mday = 17;
  g_clock.tm_hour = hour;
  g_clock.tm_min = minute;
  g_clock.tm_sec = second;
  // Reinstalled on every call; TearDown puts back the real source.
  store::set_local_time_source(fixed_clock);
}

void SyncTest::SetUp() {
  char tmpl[] = "/tmp/wf_sync_test_XXXXXX";
  // mkdtemp replaces the XXXXXX in tmpl, giving each test a new empty program folder.
  folder_ = mkdtemp(tmpl);
  platform::set_program_folder(folder_);
  reset_signin_record();
  SyncTiming timing;
  timing.connect_ms = 2000;
  timing.receive_ms = 2000;
  // A short keep-alive interval makes longer exchanges send keep-alives, which PeerConn::code()
  // skips and counts.
  timing.keepalive_ms = 20;
  timing.status_ms = 10;
  timing.signin_check_ms = 0;
  set_sync_timing(timing);
  ServiceAddress plain = default_service_address();
  plain.tls = false;  // the fake peers speak the bytes plainly
  set_service_address(plain);
  // Noon lies outside the maintenance window, so frames run by default.
  set_clock(12, 0, 0);
  // Waits for threads left by an earlier test before this one starts.
  ASSERT_TRUE(wait_sync_threads(3000));
}

void SyncTest::TearDown() {
  // Both channels are closed before the wait, so threads blocked on them can end.
  lv2_close(ch_);
  lv2_close(lv2());
  EXPECT_TRUE(wait_sync_threads(3000));
  store::set_local_time_source(nullptr);
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

void SyncTest::point_service(int lv1_port, int lv2_port) {
  ServiceAddress a = default_service_address();
  std::snprintf(a.host, sizeof a.host, "127.0.0.1");
  a.lv1_port = lv1_port;
  // An lv2 port of 0 means a closed port, so any second-tier connect is refused unless a test
  // gives a peer.
  a.lv2_port = lv2_port ? lv2_port : closed_port();
  a.tls = false;
  set_service_address(a);
}

void SyncTest::connect(FakePeer& peer) {
  ch_.user_id = 7;
  ch_.user_key = 99;
  ASSERT_EQ(lv2_connect_to(ch_, "127.0.0.1", peer.port()), 0);
}

void SyncTest::put_object(const wire::Stamp& stamp, const std::vector<uint8_t>& bytes) {
  // Creates the stamp's folders so that the file below can be opened.
  ASSERT_EQ(store::object_folders(stamp), 0);
  std::ofstream out(platform::native_path(store::object_path(stamp)), std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

wire::ServerBlock server_block(const char* lv2_address, int major, int minor, int build) {
  wire::ServerBlock b{};
  b.major = major;
  b.minor = minor;
  b.build = build;
  std::snprintf(b.lv2_address, sizeof b.lv2_address, "%s", lv2_address);
  return b;
}

// Reply layout: a uint16 0, the block, an int32 notice id, a uint16 text length, then the text
// bytes.
void reply_hello(PeerConn& c, const wire::ServerBlock& block, int32_t notice_id,
                 const std::string& notice) {
  c.put<uint16_t>(0);
  c.put(block);
  c.put(notice_id);
  c.put(static_cast<uint16_t>(notice.size()));
  c.write(notice.data(), notice.size());
}

std::vector<uint8_t> pack(const std::vector<uint8_t>& plain) {
  std::vector<uint8_t> out(store::compress_stream_bound(plain.size()));
  const long n = store::compress_stream(plain.data(), plain.size(), out.data(), out.size());
  // A negative result from compress_stream leaves an empty vector.
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

std::vector<uint8_t> unpack(const std::vector<uint8_t>& stream, size_t room) {
  std::vector<uint8_t> out(room);
  // room caps the expanded size; a negative result gives an empty vector.
  const long n = store::expand_stream(stream.data(), stream.size(), out.data(), out.size());
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

wire::Stamp object_stamp(uint16_t kind, uint16_t serial) {
  wire::Stamp s{};
  s.kind = kind;
  s.serial = serial;
  s.year = 2026;
  s.month = 5;
  s.day = 17;
  s.hour = 10;
  s.minute = 30;
  s.second = 15;
  return s;
}

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    // Every seventh byte, starting at index 0, comes from a linear congruential step. The others
    // are i/13, so indexes 1 to 6 hold 0 and only those bytes depend on seed.
    v[i] = static_cast<uint8_t>((i % 7 == 0) ? (x >> 16) : (i / 13));
  }
  return v;
}

}  // namespace wf::sync::testing
