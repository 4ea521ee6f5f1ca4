// The program's own sync client (sync/client.h) against the real server on loopback, on both
// backends: sign-in and registration, the first tier's edge cases, the full upload and the
// first download, commits and the log as the update loop reads them, the forced race of two
// machines, the maintenance window and the keep-alive of a closed channel.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "server/admin.h"
#include "store/records.h"
#include "store/stamp.h"
#include "sync/client.h"
#include "sync/frame.h"
#include "sync/net.h"
#include "tests/server/server_fixture.h"
#include "tests/support/wait_until.h"

namespace wf::server::test {
namespace {

using namespace wire;

std::tm g_clock{};
void fixed_clock(std::tm* out) { *out = g_clock; }

class ClientServer : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    srv = std::make_unique<TestServer>(GetParam());
    ASSERT_TRUE(srv->server);
    point_client_at(srv->lv1, srv->lv2);
    sync::reset_signin_record();
    sync::SyncTiming timing;
    timing.connect_ms = 3000;
    timing.receive_ms = 5000;
    timing.keepalive_ms = 20;
    timing.status_ms = 0;
    sync::set_sync_timing(timing);
    g_clock = {};
    g_clock.tm_year = 2026 - 1900;
    g_clock.tm_mon = 4;
    g_clock.tm_mday = 12;
    g_clock.tm_hour = 10;
    store::set_local_time_source(fixed_clock);
  }
  void TearDown() override {
    // The sync frame's background threads (the status timer) end before the next test, and
    // long before the process ends under them.
    EXPECT_TRUE(sync::wait_sync_threads(3000));
    store::set_local_time_source(nullptr);
  }

  static void point_client_at(int lv1, int lv2) {
    sync::ServiceAddress a{};
    std::strcpy(a.host, "127.0.0.1");
    a.lv1_port = lv1;
    a.lv2_port = lv2;
    sync::set_service_address(a);
  }
  int admin(const std::string& name, std::vector<std::string> args, Store* store = nullptr) {
    FILE* sink = std::fopen("/dev/null", "w");
    int rc = run_admin(store ? *store : *srv->store, name, args, sink);
    std::fclose(sink);
    return rc;
  }
  // Signs in through both tiers as the sign-in thread does; the channel carries the account.
  AccountBlock sign(sync::Channel& ch, const char* email, const char* password, bool reg) {
    EXPECT_EQ(sync::lv1_hello(reg ? kKindNewAccount : kKindSignIn), 0);
    EXPECT_EQ(sync::lv2_connect(ch), 0);
    AccountBlock b{};
    b.user_id = -1;
    std::strcpy(b.email, email);
    std::strcpy(b.password, password);
    EXPECT_EQ(reg ? sync::acc_register(ch, &b) : sync::acc_login(ch, &b), 0);
    ch.user_id = b.user_id;
    ch.user_key = b.user_key;
    return b;
  }
  // One machine: a channel signed for the account.
  void open(sync::Channel& ch, const AccountBlock& a) {
    ch.user_id = a.user_id;
    ch.user_key = a.user_key;
    ASSERT_EQ(sync::lv2_connect_to(ch, "127.0.0.1", srv->lv2), 0);
  }
  std::unique_ptr<TestServer> srv;
};

// The update loop of a machine with sync time L (as the client's update walks the log).
std::vector<ChangeRecord> update(sync::Channel& ch, Stamp* L) {
  std::vector<ChangeRecord> all;
  Stamp q{};
  EXPECT_EQ(sync::sync_timeGet(ch, &q), 0);
  if (is_no_sync_time(q) || not_earlier(*L, q)) return all;
  Stamp p = *L;
  for (int pass = 0; pass < 10 && !not_earlier(p, q); ++pass) {
    std::vector<ChangeRecord> batch;
    long n = sync::get_first_log(ch, &p, &batch);
    EXPECT_GE(n, 0);
    while (n > 0 || !batch.empty()) {
      all.insert(all.end(), batch.begin(), batch.end());
      batch.clear();
      n = sync::get_next_log(ch, &p, &batch);
      EXPECT_GE(n, 0);
      if (n <= 0) break;
    }
  }
  *L = p;
  return all;
}

Stamp commit(sync::Channel& ch, const std::vector<ChangeRecord>& records) {
  Stamp t = sync::clock_stamp();
  EXPECT_EQ(sync::sync_timeConfer(ch, &t), 0);
  for (const ChangeRecord& r : records) {
    if (r.op == store::kOpTimelineCheck) {
      EXPECT_EQ(sync::sync_timelineCheck(ch, r), 0);
    } else {
      EXPECT_EQ(sync::sync_commit2(ch, r), 0);
    }
  }
  EXPECT_EQ(sync::sync_timeConfirm(ch, t), 0);
  EXPECT_GE(sync::sync_hasData(ch), 0);  // a reply: the confirm before it has been handled
  return t;
}

TEST_P(ClientServer, RegisterSignInAndAccountResults) {
  sync::Channel ch;
  AccountBlock r = sign(ch, "ann@b.cn", "pw", /*reg=*/true);
  EXPECT_EQ(r.result, kAccOk);
  EXPECT_GT(r.user_id, 0);
  EXPECT_NE(r.user_key, 0);
  sync::Channel again;
  EXPECT_EQ(sign(again, "ann@b.cn", "pw", true).result, kRegisterExists);
  sync::Channel login;
  AccountBlock l = sign(login, "ann@b.cn", "pw", false);
  EXPECT_EQ(l.result, kAccOk);
  EXPECT_EQ(l.user_key, r.user_key);
  sync::Channel wrong;
  EXPECT_EQ(sign(wrong, "ann@b.cn", "nope", false).result, kLoginWrongPassword);
  sync::Channel nobody;
  EXPECT_EQ(sign(nobody, "zed@b.cn", "pw", false).result, kLoginNoUser);
  ASSERT_EQ(admin("registration", {"off"}), 0);
  sync::Channel closed;
  EXPECT_EQ(sign(closed, "new@b.cn", "pw", true).result, kRegisterClosed);
  // The local-account report of a new local account.
  sync::Channel local;
  ASSERT_EQ(sync::lv2_connect_to(local, "127.0.0.1", srv->lv2), 0);
  EXPECT_EQ(sync::acc_localNew(local), 0);
}

TEST_P(ClientServer, SecondHelloKeepsTheFirstAddressAndVersion) {
  ASSERT_EQ(admin("set-version", {"1.3.0"}), 0);
  ASSERT_EQ(sync::lv1_hello(kKindSignIn), 0);
  EXPECT_STREQ(sync::signin_record().lv2_address, "127.0.0.1");
  EXPECT_EQ(sync::newest_version(), 1030000);
  // A second server hands out another address and version: the first ones stay.
  ServerConfig other = TestServer::quiet_config();
  other.lv2_list = {"127.0.0.9"};
  TestServer second(GetParam(), other);
  ASSERT_EQ(admin("set-version", {"2.0.0"}, second.store.get()), 0);
  point_client_at(second.lv1, second.lv2);
  ASSERT_EQ(sync::lv1_hello(kKindSignIn), 0);
  EXPECT_STREQ(sync::signin_record().lv2_address, "127.0.0.1");
  EXPECT_EQ(sync::newest_version(), 1030000);
  // ... while the exchange itself does get the other address.
  sync::HelloReply reply{};
  ASSERT_EQ(sync::lv1_exchange("127.0.0.1", second.lv1, sync::client_info(), &reply), 0);
  EXPECT_STREQ(reply.server.lv2_address, "127.0.0.9");
}

TEST_P(ClientServer, NoticeOfLengthZeroAndNone) {
  ASSERT_EQ(sync::lv1_hello(kKindSignIn), 0);
  EXPECT_EQ(sync::signin_record().notice_id, kNoNotice);
  ASSERT_EQ(admin("set-notice", {"12", ""}), 0);
  ASSERT_EQ(sync::lv1_hello(kKindSignIn), 0);
  EXPECT_EQ(sync::signin_record().notice_id, 12);
  EXPECT_STREQ(sync::signin_record().notice, "提醒：");
}

TEST_P(ClientServer, HelloWhileAnotherIsInProgressSendsNothing) {
  // A first tier that accepts and never answers holds the first hello in progress.
  int stall = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(stall, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(stall, 4), 0);
  socklen_t len = sizeof a;
  getsockname(stall, reinterpret_cast<sockaddr*>(&a), &len);
  point_client_at(ntohs(a.sin_port), srv->lv2);
  std::thread first([] { sync::lv1_hello(kKindSignIn); });
  ASSERT_TRUE(test_support::wait_until([] { return sync::lv1_busy(); }));
  point_client_at(srv->lv1, srv->lv2);
  EXPECT_EQ(sync::lv1_hello(kKindSignIn), sync::kHelloBusy);
  EXPECT_EQ(srv->server->connections(), 0);  // nothing reached the real server
  ::shutdown(stall, SHUT_RDWR);
  ::close(stall);
  first.join();
}

TEST_P(ClientServer, FullUploadAndFirstDownloadThroughTheClient) {
  sync::Channel ch;
  AccountBlock acc = sign(ch, "dl@b.cn", "pw", true);
  EXPECT_EQ(sync::sync_hasData(ch), 0);
  std::vector<uint8_t> dir(store::kDirRecordSize, 7), caserec(store::kCaseRecordSize, 9);
  Stamp dir_s = object_stamp(store::kKindDir, 1), case_s = object_stamp(store::kKindCase, 2);
  ASSERT_EQ(sync::sync_filePut(ch, dir_s, dir.data(), dir.size()), 0);
  ASSERT_EQ(sync::sync_filePut(ch, case_s, caserec.data(), caserec.size()), 0);
  std::vector<uint8_t> root(store::kRootRecordSize, 0), troot(store::kTimelineRootSize, 0);
  root[0] = 1;
  ASSERT_EQ(sync::sync_rootPut(ch, root.data(), troot.data()), 0);
  EXPECT_EQ(sync::sync_hasData(ch), 1);

  sync::Channel other;
  open(other, acc);
  std::vector<uint8_t> r(store::kRootRecordSize), t(store::kTimelineRootSize);
  ASSERT_EQ(sync::sync_rootGet(other, r.data(), t.data()), 0);
  EXPECT_EQ(r, root);
  std::vector<uint8_t> got;
  EXPECT_EQ(sync::sync_fileGet(other, case_s, &got), static_cast<long>(caserec.size()));
  EXPECT_EQ(got, caserec);
  // An absent object: length 0 is "no object" for a non-picture kind ...
  EXPECT_EQ(sync::sync_fileGet(other, object_stamp(store::kKindTimeline, 0), &got), 0);
  EXPECT_TRUE(other.is_open());
  // ... and a failure for a picture, which closes the channel.
  EXPECT_LT(sync::sync_fileGetPicture(other, object_stamp(store::kKindPicture, 5), &got), 0);
  EXPECT_FALSE(other.is_open());
  // The settings image was never uploaded: n = 0 fails.
  sync::Channel third;
  open(third, acc);
  uint8_t cfg[kConfigImageSize];
  EXPECT_LT(sync::sync_cfgGet(third, cfg), 0);
}

TEST_P(ClientServer, LogServesOtherMachinesByTimeValue) {
  sync::Channel a;
  AccountBlock acc = sign(a, "log@b.cn", "pw", true);
  sync::Channel b;
  open(b, acc);
  Stamp La{}, Lb{};
  update(a, &La);
  ChangeRecord mv = change(store::kOpMove, store::kClassCase, object_stamp(store::kKindCase, 4));
  ChangeRecord tc =
      change(store::kOpTimelineCheck, store::kClassCase, object_stamp(store::kKindCase, 5));
  Stamp t = commit(a, {mv, tc});
  auto seen = update(b, &Lb);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].op, store::kOpMove);
  EXPECT_EQ(seen[1].op, store::kOpTimelineCheck);
  // A position equal in time value to the commit, whatever its kind and serial, is past it.
  Stamp p = t;
  p.kind = store::kKindFrame;
  p.serial = 0xBEEF;
  std::vector<ChangeRecord> batch;
  EXPECT_EQ(sync::get_first_log(b, &p, &batch), 0);
  EXPECT_TRUE(batch.empty());
  // get_next_log with n = 0 leaves the position as it was.
  Stamp before = p;
  EXPECT_EQ(sync::get_next_log(b, &p, &batch), 0);
  EXPECT_EQ(std::memcmp(&before, &p, sizeof p), 0);
  // The committing machine never gets its own commit back.
  La = t;
  EXPECT_TRUE(update(a, &La).empty());
  wire::StatBlock stat{};
  ASSERT_EQ(sync::sync_statGet(b, &stat), 0);
  EXPECT_GT(stat.uploaded, 0);
  EXPECT_GT(stat.downloaded, 0);
  EXPECT_EQ(sync::sync_feedback(b, "", "thanks"), 0);
}

// The race, forced: A has read the log, B commits, A confers. The client takes the refusal as
// a failed handshake; A's next run updates first, and both end with each other's change.
TEST_P(ClientServer, TwoMachinesInterleavingKeepEachOthersChanges) {
  sync::Channel a;
  AccountBlock acc = sign(a, "race@b.cn", "pw", true);
  sync::Channel b;
  open(b, acc);
  Stamp La{}, Lb{};
  update(a, &La);
  update(b, &Lb);
  ChangeRecord from_a =
      change(store::kOpMove, store::kClassCase, object_stamp(store::kKindCase, 1));
  ChangeRecord from_b =
      change(store::kOpMove, store::kClassCase, object_stamp(store::kKindCase, 2));
  Lb = commit(b, {from_b});
  Stamp t = sync::clock_stamp();
  EXPECT_LT(sync::sync_timeConfer(a, &t), 0);  // "commit: 握手时遇到网络错误(sync_timeConfer)"
  EXPECT_FALSE(a.is_open());
  open(a, acc);  // the next sync run
  auto seen = update(a, &La);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].stamp.serial, 2);
  La = commit(a, {from_a});
  seen = update(b, &Lb);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].stamp.serial, 1);
}

TEST_P(ClientServer, MaintenanceWindowEndsAtFiveMinutesPastMidnight) {
  sync::Channel reg;
  AccountBlock acc = sign(reg, "st@b.cn", "pw", true);
  sync::set_signin_account(sync::kSignedInOnline, acc.user_id, acc.user_key, "st@b.cn", "pw");
  struct Case {
    int minute, second, want;
  };
  for (Case c : {Case{4, 59, sync::kFrameMaintenance}, Case{5, 0, 0}}) {
    g_clock.tm_hour = 0;
    g_clock.tm_min = c.minute;
    g_clock.tm_sec = c.second;
    sync::Channel ch;
    EXPECT_EQ(sync::run_statistics(ch), c.want) << c.minute << ":" << c.second;
  }
  EXPECT_EQ(sync::sync_statistics().ready.load() > 0, true);
}

TEST_P(ClientServer, KeepAliveOfAClosedChannelNeverTouchesALaterOne) {
  sync::Channel reg;
  AccountBlock acc = sign(reg, "ka@b.cn", "pw", true);
  reg.user_id = acc.user_id;
  sync::Channel ch;
  open(ch, acc);
  ASSERT_EQ(sync::sync_hasData(ch), 0);
  ASSERT_EQ(sync::start_keepalive(ch), 0);
  // A keep-alive reaches the server on the first connection: its byte count grows by more
  // than the statGet requests that read it.
  const int64_t stat_request = static_cast<int64_t>(kCodeSize + kUserPairSize);
  wire::StatBlock s0{}, now{};
  ASSERT_EQ(sync::sync_statGet(ch, &s0), 0);
  int64_t reads = 0;
  ASSERT_TRUE(test_support::wait_until([&] {
    ++reads;
    return sync::sync_statGet(ch, &now) == 0 && now.uploaded - s0.uploaded > reads * stat_request;
  }));
  sync::lv2_close(ch);
  ASSERT_TRUE(test_support::wait_until([&] { return srv->server->connections() <= 1; }));
  open(ch, acc);  // a later connection on the same channel object
  wire::StatBlock s1{}, s2{};
  ASSERT_EQ(sync::sync_statGet(ch, &s1), 0);
  usleep(200000);  // ten keep-alive periods, in which none may arrive
  ASSERT_EQ(sync::sync_statGet(ch, &s2), 0);
  // Only the second statGet request itself arrived in between: no keep-alive.
  EXPECT_EQ(s2.uploaded - s1.uploaded, stat_request);
  EXPECT_EQ(sync::keepalive_count(ch), 0);
}

INSTANTIATE_TEST_SUITE_P(Backends, ClientServer, ::testing::ValuesIn(backends()), backend_name);

}  // namespace
}  // namespace wf::server::test
