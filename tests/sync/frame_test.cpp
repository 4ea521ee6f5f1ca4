// The sync thread frame and the small sync threads: maintenance window, busy flag, sign-in
// state, status text and timer, statistics, feedback, local-account reports, the check after
// an offline sign-in; and the time order of stamps.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "state/globals.h"
#include "store/datastore.h"
#include "tests/sync/sync_fixture.h"

namespace wf::sync::testing {
namespace {

// Each test starts signed in online as user 7 with key 99, which the feedback bytes check later.
class FrameTest : public SyncTest {
 protected:
  void SetUp() override {
    SyncTest::SetUp();
    set_signin_account(kSignedInOnline, 7, 99, "a@b.cn", "pw");
  }
  // Points the sign-in record's lv2 address and the lv2 port at a peer.
  void route_to(FakePeer& lv2_peer, int lv1_port = 0) {
    // When no lv1 port is given, the first tier gets a port where nothing listens, so only the
    // second tier can answer.
    point_service(lv1_port ? lv1_port : closed_port(), lv2_peer.port());
    adopt_server_block(server_block("127.0.0.1", 1, 1, 0));
  }
};

// Returns 5 so that a frame result of 5 shows the work ran and its return value was passed through
// unchanged.
int count_work(int* runs) {
  ++*runs;
  return 5;
}

TEST_F(FrameTest, MaintenanceWindowEndsAt000459) {
  struct Case {
    int h, m, s;
    bool maintenance;
  } cases[] = {
      {0, 0, 0, true}, {0, 4, 59, true}, {0, 5, 0, false}, {23, 59, 59, false}, {12, 0, 0, false}};
  for (const Case& c : cases) {
    set_clock(c.h, c.m, c.s);
    // Cleared first so the status check sees only what this frame wrote.
    set_sync_status("");
    int runs = 0;
    const int r = run_sync_frame(SyncThread::kSyncRun, ch_,
                                 [&](Channel&, const wire::Stamp&) { return count_work(&runs); });
    EXPECT_EQ(r, c.maintenance ? kFrameMaintenance : 5) << c.h << ":" << c.m << ":" << c.s;
    EXPECT_EQ(runs, c.maintenance ? 0 : 1);
    EXPECT_EQ(sync_status(), c.maintenance ? kMsgMaintenance : "");
    // The busy flag is released on every path, including the maintenance refusal.
    EXPECT_FALSE(sync_busy());
  }
  // Statistics and feedback stop there too; the first download never does.
  set_clock(0, 1, 0);
  int runs = 0;
  auto work = [&](Channel&, const wire::Stamp&) { return count_work(&runs); };
  EXPECT_EQ(run_sync_frame(SyncThread::kStatistics, ch_, work), kFrameMaintenance);
  // At 00:01 the statistics thread is refused but the first download runs, so runs ends at 1.
  EXPECT_EQ(run_sync_frame(SyncThread::kFirstDownload, ch_, work), 5);
  EXPECT_EQ(runs, 1);
}

TEST_F(FrameTest, WorkGetsTheClockStampOfTheStart) {
  set_clock(9, 8, 7);
  wire::Stamp t{};
  run_sync_frame(SyncThread::kSyncRun, ch_, [&](Channel&, const wire::Stamp& s) {
    t = s;
    return 0;
  });
  EXPECT_EQ(+t.kind, wire::kKindTimePoint);
  EXPECT_EQ(+t.year, 2026);
  EXPECT_EQ(+t.month, 5);
  EXPECT_EQ(+t.day, 17);
  // set_clock(9, 8, 7) packs as 9*10000 + 8*100 + 7 = 90807. The date comes from the fixture's
  // fixed 2026, month index 4, which is month 5.
  EXPECT_EQ(time_of_day(t), 90807);
}

TEST_F(FrameTest, OnlyOneSyncThreadAndOnlyWhenSignedInOnline) {
  std::atomic<bool> inside{false}, release{false};
  std::atomic<int> first{99};
  std::thread t([&] {
    // This frame spins inside its work until release is set, keeping the busy flag taken while the
    // other calls are made.
    first = run_sync_frame(SyncThread::kSyncRun, ch_, [&](Channel&, const wire::Stamp&) {
      inside = true;
      while (!release) std::this_thread::yield();
      return 0;
    });
  });
  ASSERT_TRUE(wait_until([&] { return inside.load(); }));
  int runs = 0;
  auto work = [&](Channel&, const wire::Stamp&) { return count_work(&runs); };
  EXPECT_TRUE(sync_busy());
  EXPECT_EQ(run_sync_frame(SyncThread::kStatistics, ch_, work), kFrameBusy);
  EXPECT_EQ(run_sync_frame(SyncThread::kFirstDownload, ch_, work), kFrameBusy);
  EXPECT_FALSE(try_set_sync_busy());
  release = true;
  t.join();
  EXPECT_EQ(first, 0);
  EXPECT_FALSE(sync_busy());
  // runs is still 0, so neither refused frame ran its work.
  EXPECT_EQ(runs, 0);

  for (int32_t state : {kSignedInLocal, kSignedInOffline, kSignedInNone}) {
    set_signin_state(state);
    EXPECT_EQ(run_sync_frame(SyncThread::kPassword, ch_, work), kFrameNotSignedIn);
    EXPECT_FALSE(sync_busy());
  }
  // The state is now kSignedInNone, yet the first download still runs its work.
  EXPECT_EQ(run_sync_frame(SyncThread::kFirstDownload, ch_, work), 5);
  EXPECT_EQ(runs, 1);
}

TEST_F(FrameTest, StatusStaysVisibleUntilTheTimerOfTheLastThread) {
  EXPECT_EQ(run_sync_frame(SyncThread::kSyncRun, ch_,
                           [&](Channel&, const wire::Stamp&) {
                             EXPECT_TRUE(sync_status_visible());
                             set_sync_status("commit: 同步完成");
                             return 0;
                           }),
            0);
  // wait_sync_threads returns once the status timer thread has run, so visibility is checked after
  // the hide.
  EXPECT_TRUE(wait_sync_threads(3000));
  EXPECT_FALSE(sync_status_visible());
  EXPECT_EQ(sync_status(), "commit: 同步完成");

  // A thread that shows the status before an earlier timer fires keeps it visible.
  SyncTiming timing = sync_timing();
  timing.status_ms = 50;
  set_sync_timing(timing);
  show_sync_status();
  start_status_timer();
  show_sync_status();
  EXPECT_TRUE(wait_sync_threads(3000));
  // The second show came after the timer started, so the fired timer leaves the status visible;
  // only a timer started after the last show hides it.
  EXPECT_TRUE(sync_status_visible());
  start_status_timer();
  EXPECT_TRUE(wait_sync_threads(3000));
  EXPECT_FALSE(sync_status_visible());
}

TEST_F(FrameTest, FrameClosesTheChannelTheWorkLeftOpen) {
  // The peer only waits for the client's close, so wait_finished(1) succeeds only if the frame
  // closed the channel the work opened.
  FakePeer peer([](PeerConn& c) { c.client_closed(); });
  EXPECT_EQ(run_sync_frame(SyncThread::kSyncRun, ch_,
                           [&](Channel& c, const wire::Stamp&) {
                             c.user_id = 7;
                             return lv2_connect_to(c, "127.0.0.1", peer.port());
                           }),
            0);
  EXPECT_FALSE(ch_.is_open());
  EXPECT_TRUE(peer.wait_finished(1));
}

TEST_F(FrameTest, StatusLinesAreCutAtACharacterBoundary) {
  std::string line(kStatusTextMax - 1, 'a');
  line += "同步";  // the first two-byte character would end past the limit
  set_sync_status(line.c_str());
  // Exactly the 'a' characters remain; no partial byte of the cut character is kept.
  EXPECT_EQ(sync_status(), std::string(kStatusTextMax - 1, 'a'));
  wire::Stamp s = object_stamp(store::kKindCase, 0xBEEF);
  set_sync_status("update: 修改内容...", s);
  // The suffix is object_stamp's date and time joined by dots and underscores, ending in 0000BEEF
  // from serial 0xBEEF.
  EXPECT_EQ(sync_status(), "update: 修改内容... 2026.05.17_10_30_15_0000BEEF");
}

TEST_F(FrameTest, StatisticsAndFeedbackThreads) {
  wire::StatBlock stat{};
  stat.uploaded = 3 << 20;
  stat.downloaded = 1 << 20;
  std::vector<uint8_t> feedback;
  // The first command code decides the reply. A statistics request gets the prepared block; any
  // other connection has all its bytes collected as feedback.
  FakePeer peer([&](PeerConn& c) {
    const uint16_t code = c.code();
    if (code == wire::cmd::sync_statGet) {
      c.get<wire::UserPair>();
      c.put(stat);
      c.client_closed();
    } else {
      feedback = c.rest();
    }
  });
  route_to(peer);
  const int32_t before = sync_statistics().ready;
  EXPECT_EQ(run_statistics(ch_), 0);
  EXPECT_EQ(sync_statistics().ready, before + 1);
  EXPECT_EQ(+sync_statistics().uploaded, 3 << 20);
  EXPECT_EQ(+sync_statistics().downloaded, 1 << 20);
  EXPECT_FALSE(ch_.is_open());

  EXPECT_EQ(run_feedback(ch_, "标题", "text"), 0);
  EXPECT_TRUE(peer.wait_finished(2));
  // That is 24 bytes in all. Bytes 0 to 7 hold user 7 and key 99, the title starts at byte 12 and
  // the text at byte 20; bytes 8 to 11 and 16 to 19 are not checked.
  ASSERT_EQ(feedback.size(), 8u + 4 + 4 + 4 + 4);
  int32_t v[2];
  std::memcpy(v, feedback.data(), 8);
  EXPECT_EQ(v[0], 7);
  EXPECT_EQ(v[1], 99);
  EXPECT_EQ(std::memcmp(feedback.data() + 12, "标题", 4), 0);
  EXPECT_EQ(std::memcmp(feedback.data() + 20, "text", 4), 0);

  // A second tier that cannot be reached: the thread ends with the connect code.
  point_service(closed_port(), closed_port());
  EXPECT_EQ(run_statistics(ch_), kLv2Unreachable);
  EXPECT_FALSE(sync_busy());
}

struct HelloSeen {
  // Atomic because it is increased on the peer thread while the test thread reads it.
  std::atomic<int> hellos{0};
  uint8_t kind = 0;
  char email[56] = {};
};

FakePeer::Script first_tier(HelloSeen* seen) {
  return [seen](PeerConn& c) {
    c.get<uint16_t>();
    const auto info = c.get<wire::ClientInfo>();
    seen->kind = info.request_kind;
    std::memcpy(seen->email, info.email, sizeof seen->email);
    ++seen->hellos;  // before the reply: the client may finish and be checked at once
    // The block carries version 1, 3, 0, which the sign-in check test expects to read back as
    // 1030000.
    reply_hello(c, server_block("127.0.0.1", 1, 3, 0), -1, "");
  };
}

TEST_F(FrameTest, LocalAccountReports) {
  HelloSeen seen;
  FakePeer lv1(first_tier(&seen));
  std::vector<uint16_t> codes;
  FakePeer lv2_peer([&](PeerConn& c) {
    codes.push_back(c.code());
    c.client_closed();
  });
  point_service(lv1.port(), lv2_peer.port());
  // Signed in locally with user id -1 and no email.
  set_signin_account(kSignedInLocal, -1, 0, "", "");

  // Argument 1 sends a new-account hello with the local email, then one second-tier connection
  // whose first code is acc_localNew.
  EXPECT_EQ(report_local_account(ch_, 1), 0);  // a new local account
  EXPECT_EQ(+seen.kind, wire::kKindNewAccount);
  EXPECT_STREQ(seen.email, wire::kLocalAccountEmail);
  EXPECT_TRUE(lv2_peer.wait_finished(1));
  ASSERT_EQ(codes.size(), 1u);
  EXPECT_EQ(codes[0], wire::cmd::acc_localNew);
  EXPECT_FALSE(ch_.is_open());

  EXPECT_EQ(report_local_account(ch_, 0), 0);  // the store exists: hello only
  EXPECT_EQ(+seen.kind, wire::kKindLocalInUse);
  // The accepted count is still 1, so the second report opened no second-tier connection.
  EXPECT_EQ(lv2_peer.accepted(), 1);

  // Opening a new local store starts the report in the background on the program's channel.
  install_local_report();
  store::g_store.local_account = true;
  EXPECT_EQ(store::load_store(false), store::kLoadCreated);
  EXPECT_TRUE(wait_sync_threads(3000));
  store::free_store();
  // The hook is removed so that store loads in later tests start no report.
  store::set_load_report_hook(nullptr);
  EXPECT_EQ(+seen.kind, wire::kKindNewAccount);
  EXPECT_TRUE(lv2_peer.wait_finished(2));
  ASSERT_EQ(codes.size(), 2u);
  EXPECT_EQ(codes[1], wire::cmd::acc_localNew);
}

TEST_F(FrameTest, CheckAfterAnOfflineSignInBoostsTheFrameRate) {
  HelloSeen seen;
  FakePeer lv1(first_tier(&seen));
  point_service(lv1.port());
  shell::g_shell.boost_seconds = 0;
  EXPECT_EQ(run_signin_check(), 0);
  EXPECT_EQ(+seen.kind, wire::kKindSignIn);
  EXPECT_EQ(shell::g_shell.boost_seconds, 20);
  EXPECT_EQ(newest_version(), 1030000);

  shell::g_shell.boost_seconds = 0;
  // The background version makes a second hello, so hellos reaches 2.
  start_signin_check();
  EXPECT_TRUE(wait_sync_threads(3000));
  EXPECT_EQ(seen.hellos, 2);
  EXPECT_EQ(shell::g_shell.boost_seconds, 20);
}

TEST(StampOrder, OnlyDateAndTimeCount) {
  wire::Stamp a = object_stamp(store::kKindCase, 1);
  wire::Stamp b = object_stamp(wire::kKindTimePoint, 999);
  b.zero6[0] = 5;
  // Kind, serial and zero6 differ between the two stamps, but the value and the order agree
  // because only date and time count.
  EXPECT_EQ(wire::stamp_value(a), wire::stamp_value(b));
  EXPECT_TRUE(wire::not_earlier(a, b));
  EXPECT_TRUE(wire::not_earlier(b, a));
  // The value reads as yyyymmddhhmmss: 2026-05-17 10:30:15 gives 20260517103015.
  EXPECT_EQ(wire::stamp_value(a), 20260517103015LL);
  b.second = 16;
  EXPECT_TRUE(wire::not_earlier(b, a));
  EXPECT_FALSE(wire::not_earlier(a, b));
  wire::Stamp q{};
  q.kind = wire::kKindTimePoint;
  q.year = 1982;
  // Year 1982 counts as the no-sync time only together with kind kKindTimePoint.
  EXPECT_TRUE(wire::is_no_sync_time(q));
  q.kind = 0;
  EXPECT_FALSE(wire::is_no_sync_time(q));
}

}  // namespace
}  // namespace wf::sync::testing
