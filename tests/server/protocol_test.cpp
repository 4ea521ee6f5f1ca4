// The server's side of the protocol through real loopback sockets, byte for byte, on both
// backends: reply layouts, account results, signing, objects, commits and the log, the
// image upkeep that a later first download relies on, and broken input.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstring>
#include <set>

#include "server/admin.h"
#include "server/image.h"
#include "server/pg_cluster.h"
#include "store/records.h"
#include "store/timeline.h"
#include "tests/server/server_fixture.h"
#include "tests/support/wait_until.h"

namespace wf::server::test {
namespace {

using namespace wire;

class ServerProtocol : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    srv = std::make_unique<TestServer>(GetParam(), config());
    ASSERT_TRUE(srv->server);
  }
  virtual ServerConfig config() { return TestServer::quiet_config(); }
  int admin(const std::string& name, std::vector<std::string> args) {
    FILE* sink = std::fopen("/dev/null", "w");
    int rc = run_admin(*srv->store, name, args, sink);
    std::fclose(sink);
    return rc;
  }
  std::unique_ptr<TestServer> srv;
};

std::string hello(const char* email = "a@b.cn", uint16_t c = cmd::lv1_hello) {
  ClientInfo info{};
  info.request_kind = kKindSignIn;
  std::strncpy(info.email, email, sizeof info.email - 1);
  return code(c) + bytes_of(info);
}

TEST_P(ServerProtocol, HelloAnswersVersionLocalAddressAndNotice) {
  struct Case {
    std::vector<std::vector<std::string>> admin;
    int32_t id;
    std::string text;
  };
  const Case cases[] = {
      {{}, kNoNotice, ""},
      {{{"set-notice", "7", "maintenance tonight"}}, 7, "maintenance tonight"},
      {{{"set-notice", "8", ""}}, 8, ""},  // a notice of length 0
      {{{"clear-notice"}}, kNoNotice, ""},
  };
  ASSERT_EQ(admin("set-version", {"1.2.3"}), 0);
  for (const Case& c : cases) {
    for (const auto& a : c.admin) ASSERT_EQ(admin(a[0], {a.begin() + 1, a.end()}), 0);
    RawClient cl(srv->lv1);
    ASSERT_TRUE(cl.send(hello()));
    cl.recv_as<uint16_t>();
    auto block = cl.recv_as<ServerBlock>();
    EXPECT_EQ(block.major, 1);
    EXPECT_EQ(block.minor, 2);
    EXPECT_EQ(block.build, 3);
    EXPECT_STREQ(block.lv2_address, "127.0.0.1");
    EXPECT_EQ(cl.recv_as<int32_t>(), c.id);
    uint16_t n = cl.recv_as<uint16_t>();
    EXPECT_EQ(cl.recv_string(n), c.text);
    EXPECT_TRUE(cl.closed_by_server());
  }
}

TEST_P(ServerProtocol, HelloHandsOutTierTwoByStableEmailHash) {
  ServerConfig cfg = TestServer::quiet_config();
  cfg.lv2_list = {"10.0.0.1", "10.0.0.2", "10.0.0.3"};
  Service service(*srv->store, cfg);
  std::set<std::string> seen;
  for (int i = 0; i < 30; ++i) {
    ClientInfo info{};
    std::snprintf(info.email, sizeof info.email, "user%d@b.cn", i);
    std::string a = service.hello_reply(info, "127.0.0.1");
    std::string b = service.hello_reply(info, "127.0.0.2");
    EXPECT_EQ(a, b);  // the same e-mail always gets the same address
    seen.insert(a.substr(2 + kServerLv2Address, 9));
  }
  EXPECT_EQ(seen.size(), 3u);
}

TEST_P(ServerProtocol, UpdateHelloAnnouncesNewestReleaseThenEnds) {
  ASSERT_EQ(admin("add-release", {"1.2.0", "1/2.0.BIN", "4242"}), 0);
  ASSERT_EQ(admin("add-release", {"1.10.0", "1/10.0.BIN", "99"}), 0);
  ASSERT_EQ(admin("add-release", {"1.9.99", "1/9.99.BIN", "5"}), 0);
  RawClient cl(srv->lv1);
  ClientInfo info{};
  info.request_kind = kKindUpdate;
  ASSERT_TRUE(cl.send(code(cmd::upd_hello) + bytes_of(info) + code(cmd::upd_keepAlive)));
  EXPECT_EQ(cl.recv_as<uint16_t>(), cmd::upd_version);
  auto v = cl.recv_as<UpdateVersion>();
  EXPECT_EQ(v.major, 1u);
  EXPECT_EQ(v.minor, 10u);
  EXPECT_EQ(v.patch, 0u);
  EXPECT_EQ(v.size, 99u);
  EXPECT_EQ(cl.recv_as<uint16_t>(), cmd::upd_bye);
  uint16_t n = cl.recv_as<uint16_t>();
  EXPECT_EQ(cl.recv_string(n).size(), n);
  // The keep-alives the update program goes on sending do not disturb the end.
  EXPECT_TRUE(cl.send(code(cmd::upd_keepAlive)));
  // The first tier also announces the newest release as the newest version.
  RawClient h(srv->lv1);
  ASSERT_TRUE(h.send(hello()));
  h.recv_as<uint16_t>();
  EXPECT_EQ(h.recv_as<ServerBlock>().minor, 10);
}

TEST_P(ServerProtocol, RegisterAndLoginResults) {
  struct Step {
    uint16_t cmd;
    const char* email;
    const char* password;
    int32_t verification;
    int32_t result;
  };
  const Step steps[] = {
      {cmd::acc_register, "ann@b.cn", "pw1", kRegisterVerification, kAccOk},
      {cmd::acc_register, "ann@b.cn", "pw2", kRegisterVerification, kRegisterExists},
      {cmd::acc_register, "bob@b.cn", "pw", 123456, kRegisterBadCode},
      {cmd::acc_login, "ann@b.cn", "pw1", 0, kAccOk},
      {cmd::acc_login, "ann@b.cn", "pw2", 0, kLoginWrongPassword},
      {cmd::acc_login, "nobody@b.cn", "pw1", 0, kLoginNoUser},
  };
  int32_t id = 0, key = 0;
  for (const Step& s : steps) {
    RawClient cl(srv->lv2);
    ASSERT_TRUE(cl.send(account_request(s.cmd, s.email, s.password, s.verification)));
    auto r = cl.recv_as<AccountBlock>();
    EXPECT_EQ(r.result, s.result) << s.email << " " << s.password;
    if (s.result != kAccOk) continue;
    EXPECT_GT(r.user_id, 0);
    EXPECT_NE(r.user_key, 0);
    EXPECT_EQ(r.password[0], 0) << "the password is never echoed";
    if (id == 0) {
      id = r.user_id;
      key = r.user_key;
    }
    EXPECT_EQ(r.user_id, id);
    EXPECT_EQ(r.user_key, key);
  }
  // Stored only as a salted argon2id hash.
  auto tx = srv->store->begin(Access::kRead);
  Account a;
  ASSERT_EQ(tx->account_by_id(id, &a, false), 0);
  EXPECT_EQ(a.pwhash.rfind("$argon2id$", 0), 0u);
  EXPECT_EQ(a.pwhash.find("pw1"), std::string::npos);
  // Registration switched off.
  tx.reset();
  ASSERT_EQ(admin("registration", {"off"}), 0);
  RawClient cl(srv->lv2);
  ASSERT_TRUE(
      cl.send(account_request(cmd::acc_register, "carl@b.cn", "pw", kRegisterVerification)));
  EXPECT_EQ(cl.recv_as<AccountBlock>().result, kRegisterClosed);
}

TEST_P(ServerProtocol, PasswordChangeNeedsThePasswordAndIssuesANewKey) {
  Credentials u = register_account(srv->lv2, "pw@b.cn", "old");
  ChangeRecord rec{};
  rec.op = store::kOpPassword;
  rec.content_size = 5;
  std::memcpy(rec.data, "fresh", 5);
  auto login = [&](RawClient& cl, const char* pw) {
    EXPECT_TRUE(cl.send(account_request(cmd::acc_login, "pw@b.cn", pw)));
    return cl.recv_as<AccountBlock>();
  };
  {
    // The user key alone never changes the password.
    RawClient cl(srv->lv2);
    ASSERT_TRUE(cl.send(pair(cmd::sync_commit2, u.id, u.key) + bytes_of(rec)));
    EXPECT_TRUE(cl.closed_by_server());
    RawClient l(srv->lv2);
    EXPECT_EQ(login(l, "old").result, kAccOk);
  }
  // Signed in with the password on the same channel: changed, and the key is new.
  RawClient cl(srv->lv2);
  ASSERT_EQ(login(cl, "old").result, kAccOk);
  ASSERT_TRUE(cl.send(pair(cmd::sync_commit2, u.id, u.key) + bytes_of(rec)));
  AccountBlock again = login(cl, "fresh");  // the record has been handled before this
  ASSERT_EQ(again.result, kAccOk);
  EXPECT_EQ(again.user_id, u.id);
  EXPECT_NE(again.user_key, u.key);
  EXPECT_GT(again.user_key, 0);
  for (auto [pw, result] : {std::pair{"old", kLoginWrongPassword}, std::pair{"fresh", kAccOk}}) {
    RawClient l(srv->lv2);
    EXPECT_EQ(login(l, pw).result, result) << pw;
  }
  // Another machine's old key no longer signs; the new one does.
  RawClient stale(srv->lv2);
  ASSERT_TRUE(stale.send(head(cmd::sync_hasData, u.id, u.key)));
  EXPECT_TRUE(stale.closed_by_server());
  RawClient fresh(srv->lv2);
  ASSERT_TRUE(fresh.send(head(cmd::sync_hasData, u.id, again.user_key)));
  EXPECT_EQ(fresh.recv_as<uint16_t>(), kHasNoData);
}

TEST_P(ServerProtocol, WrongOrForeignSignatureClosesTheChannel) {
  Credentials a = register_account(srv->lv2, "a@b.cn", "pw");
  Credentials b = register_account(srv->lv2, "b@b.cn", "pw");
  const std::string requests[] = {
      head(cmd::sync_hasData, a.id, a.key + 1),  // wrong key
      head(cmd::sync_hasData, 0, 0),             // no account
      pair(cmd::sync_statGet, 999999, a.key),    // unknown id
  };
  for (const std::string& r : requests) {
    RawClient cl(srv->lv2);
    ASSERT_TRUE(cl.send(r));
    EXPECT_TRUE(cl.closed_by_server());
  }
  // One channel serves one account: a request for another closes it.
  RawClient cl(srv->lv2);
  ASSERT_TRUE(cl.send(head(cmd::sync_hasData, a.id, a.key)));
  EXPECT_EQ(cl.recv_as<uint16_t>(), kHasNoData);
  ASSERT_TRUE(cl.send(head(cmd::sync_hasData, b.id, b.key)));
  EXPECT_TRUE(cl.closed_by_server());
}

// A whole store uploaded as the full upload does and fetched back as the first download does.
TEST_P(ServerProtocol, FullUploadThenFirstDownload) {
  Credentials u = register_account(srv->lv2, "up@b.cn", "pw");
  RawClient cl(srv->lv2);
  ASSERT_TRUE(cl.send(head(cmd::sync_hasData, u.id, u.key)));
  EXPECT_EQ(cl.recv_as<uint16_t>(), kHasNoData);

  std::string dir(store::kDirRecordSize, 'd'), caserec(store::kCaseRecordSize, 'c');
  std::string picture = "\xFF\xD8 jpeg bytes \xFF\xD9";
  std::string root(store::kRootRecordSize, '\0'), troot(store::kTimelineRootSize, '\0');
  root[0] = 1;
  std::string cfg(kConfigImageSize, 's');
  Stamp dir_s = object_stamp(store::kKindDir, 5);
  Stamp case_s = object_stamp(store::kKindCase, 6);
  Stamp pic_s = object_stamp(store::kKindPicture, 7);
  std::string z = compressed(dir);
  ASSERT_TRUE(
      cl.send(head(cmd::sync_filePut, u.id, u.key, dir_s, static_cast<uint32_t>(z.size())) + z));
  z = compressed(caserec);
  ASSERT_TRUE(
      cl.send(head(cmd::sync_bufPut, u.id, u.key, case_s, static_cast<uint32_t>(z.size())) + z));
  ASSERT_TRUE(cl.send(
      head(cmd::sync_bufPut, u.id, u.key, pic_s, static_cast<uint32_t>(picture.size())) + picture));
  ASSERT_TRUE(cl.send(head(cmd::sync_rootPut, u.id, u.key) + with_len(compressed(root)) +
                      with_len(compressed(troot))));
  ASSERT_TRUE(cl.send(head(cmd::sync_cfgPut, u.id, u.key) + with_len(compressed(cfg))));
  ASSERT_TRUE(cl.send(head(cmd::sync_hasData, u.id, u.key)));
  EXPECT_EQ(cl.recv_as<uint16_t>(), kHasData);

  auto expand = [](const std::string& z) {
    std::string plain;
    EXPECT_TRUE(expand_body(z, kDownloadBufferSize, &plain));
    return plain;
  };
  RawClient dl(srv->lv2);
  ASSERT_TRUE(dl.send(head(cmd::sync_rootGet, u.id, u.key)));
  EXPECT_EQ(expand(dl.recv_string(dl.recv_as<int32_t>())), root);
  EXPECT_EQ(expand(dl.recv_string(dl.recv_as<int32_t>())), troot);
  ASSERT_TRUE(dl.send(head(cmd::sync_cfgGet, u.id, u.key)));
  EXPECT_EQ(expand(dl.recv_string(dl.recv_as<int32_t>())), cfg);
  // By identity: a removed mark or another kind of the same stamp names the same object.
  Stamp removed = case_s;
  removed.kind |= store::kKindRemoved;
  for (Stamp s : {dir_s, case_s, removed}) {
    ASSERT_TRUE(dl.send(head(cmd::sync_fileGet, u.id, u.key, s)));
    int32_t n = dl.recv_as<int32_t>();
    EXPECT_EQ(expand(dl.recv_string(n)), s.kind == store::kKindDir ? dir : caserec);
  }
  ASSERT_TRUE(dl.send(head(cmd::sync_fileGet, u.id, u.key, pic_s)));
  EXPECT_EQ(dl.recv_string(dl.recv_as<int32_t>()), picture);
  // Absent objects: length 0, for a picture as for any other kind (the client tells them apart).
  for (uint16_t kind : {store::kKindCase, store::kKindPicture, store::kKindTimeline}) {
    ASSERT_TRUE(dl.send(head(cmd::sync_fileGet, u.id, u.key, object_stamp(kind, 99))));
    EXPECT_EQ(dl.recv_as<int32_t>(), 0) << kind;
  }
}

// Sends one commit (confer, records, confirm) and returns the conferred time.
Stamp commit(RawClient& cl, Credentials u,
             const std::vector<std::pair<ChangeRecord, std::string>>& recs, bool confirm = true) {
  EXPECT_TRUE(cl.send(head(cmd::sync_timeConfer, u.id, u.key, clock_stamp_now(), 16)));
  Stamp t = cl.recv_as<Stamp>();
  for (auto [rec, body] : recs) {
    if (rec.op == store::kOpNew || rec.op == store::kOpModify || rec.op == store::kOpItemCount) {
      rec.content_size = static_cast<uint32_t>(body.size());
      EXPECT_TRUE(cl.send(pair(cmd::sync_commit, u.id, u.key) + bytes_of(rec) + body));
    } else if (rec.op == store::kOpTimelineCheck) {
      EXPECT_TRUE(cl.send(pair(cmd::sync_timelineCheck, u.id, u.key) + bytes_of(rec)));
    } else {
      EXPECT_TRUE(cl.send(pair(cmd::sync_commit2, u.id, u.key) + bytes_of(rec)));
    }
  }
  if (confirm) {
    EXPECT_TRUE(cl.send(head(cmd::sync_timeConfirm, u.id, u.key, t, 16)));
  }
  // The confirm has no reply: a request that has one shows that everything before it is done.
  EXPECT_TRUE(cl.send(head(cmd::sync_hasData, u.id, u.key)));
  cl.recv_as<uint16_t>();
  return t;
}

// The update loop of a machine whose sync file holds L: every batch's records, and the new L.
std::vector<ChangeRecord> update(RawClient& cl, Credentials u, Stamp* L) {
  std::vector<ChangeRecord> got;
  EXPECT_TRUE(cl.send(head(cmd::sync_timeGet, u.id, u.key)));
  Stamp q = cl.recv_as<Stamp>();
  if (is_no_sync_time(q) || not_earlier(*L, q)) return got;
  for (int pass = 0; pass < 10; ++pass) {
    EXPECT_TRUE(cl.send(head(cmd::get_first_log, u.id, u.key, *L, 16)));
    int32_t n = cl.recv_as<int32_t>();
    for (;;) {
      *L = cl.recv_as<Stamp>();
      std::string batch = cl.recv_string(static_cast<size_t>(n));
      for (size_t i = 0; i + kChangeRecordSize <= batch.size(); i += kChangeRecordSize) {
        ChangeRecord r;
        std::memcpy(&r, batch.data() + i, sizeof r);
        got.push_back(r);
      }
      EXPECT_TRUE(cl.send(head(cmd::get_next_log, u.id, u.key, *L, 16)));
      n = cl.recv_as<int32_t>();
      if (n == 0) break;
    }
    if (not_earlier(*L, q)) return got;
  }
  ADD_FAILURE() << "the update loop did not reach the cloud's time";
  return got;
}

TEST_P(ServerProtocol, CommitsReachOtherMachinesOnceAndNeverTheirOwn) {
  Credentials u = register_account(srv->lv2, "two@b.cn", "pw");
  RawClient a(srv->lv2), b(srv->lv2);
  Stamp La{}, Lb{};
  EXPECT_TRUE(update(a, u, &La).empty());
  Stamp f1 = object_stamp(store::kKindFrame, 1), c1 = object_stamp(store::kKindCase, 2);
  Stamp ta = commit(a, u,
                    {{change(store::kOpNew, store::kClassFrame, f1),
                      compressed(std::string(store::kFrameRecordSize, 'f'))},
                     {change(store::kOpModify, store::kClassCase, c1),
                      compressed(std::string(store::kCaseRecordSize, 'c'))}});
  La = ta;
  // Machine B sees both records in one batch; machine A gets nothing back.
  auto seen = update(b, u, &Lb);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].op, store::kOpNew);
  EXPECT_EQ(seen[1].stamp.serial, 2);
  EXPECT_EQ(std::memcmp(&Lb, &ta, 16), 0);
  EXPECT_TRUE(update(a, u, &La).empty());
  // The next commit gets a later time even within the same second; B commits, A sees only that.
  Stamp tb = commit(b, u, {{change(store::kOpMove, store::kClassCase, c1), ""}});
  EXPECT_GT(stamp_value(tb), stamp_value(ta));
  Lb = tb;
  seen = update(a, u, &La);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].op, store::kOpMove);
  EXPECT_TRUE(update(b, u, &Lb).empty());
  // get_next_log past the end: n = 0 and nothing follows (the next reply starts at once).
  ASSERT_TRUE(
      b.send(head(cmd::get_next_log, u.id, u.key, tb, 16) + head(cmd::sync_hasData, u.id, u.key)));
  EXPECT_EQ(b.recv_as<int32_t>(), 0);
  EXPECT_EQ(b.recv_as<uint16_t>(), kHasNoData);
  // The committed content is served by identity.
  ASSERT_TRUE(b.send(head(cmd::sync_fileGet, u.id, u.key, c1)));
  std::string plain;
  EXPECT_TRUE(expand_body(b.recv_string(b.recv_as<int32_t>()), kDownloadBufferSize, &plain));
  std::string want(store::kCaseRecordSize, 'c');
  std::memset(want.data() + store::kCaseX, 0, 4);  // the move record set the position
  std::memset(want.data() + store::kCaseY, 0, 4);
  EXPECT_TRUE(plain == want);
}

TEST_P(ServerProtocol, EmptyCommitMovesTheTimeWithoutALogEntry) {
  Credentials u = register_account(srv->lv2, "e@b.cn", "pw");
  RawClient a(srv->lv2), b(srv->lv2);
  Stamp La{}, Lb{};
  update(a, u, &La);
  Stamp t = commit(a, u, {});
  // B is behind only by a commit without records: its update loop ends at the cloud's time.
  EXPECT_TRUE(update(b, u, &Lb).empty());
  EXPECT_EQ(stamp_value(Lb), stamp_value(t));
}

TEST_P(ServerProtocol, CommitCutOffBeforeConfirmLeavesNoTrace) {
  Credentials u = register_account(srv->lv2, "cut@b.cn", "pw");
  Stamp c1 = object_stamp(store::kKindCase, 3);
  std::vector<std::pair<ChangeRecord, std::string>> recs = {
      {change(store::kOpNew, store::kClassCase, c1),
       compressed(std::string(store::kCaseRecordSize, 'n'))}};
  {
    RawClient a(srv->lv2);
    Stamp L{};
    update(a, u, &L);
    commit(a, u, recs, /*confirm=*/false);
    ASSERT_TRUE(a.send(head(cmd::sync_hasData, u.id, u.key)));  // all of it has been read
    EXPECT_EQ(a.recv_as<uint16_t>(), kHasNoData);
  }  // the connection ends before the confirm
  test_support::wait_until([&] { return srv->server->connections() == 0; });  // the server saw it
  RawClient b(srv->lv2);
  Stamp Lb{};
  EXPECT_TRUE(update(b, u, &Lb).empty());
  ASSERT_TRUE(b.send(head(cmd::sync_fileGet, u.id, u.key, c1)));
  EXPECT_EQ(b.recv_as<int32_t>(), 0);
  // Resent whole, it lands whole (the cut commit's reservation is gone).
  Stamp t = commit(b, u, recs);
  RawClient c(srv->lv2);
  Stamp Lc{};
  EXPECT_EQ(update(c, u, &Lc).size(), 1u);
  EXPECT_EQ(stamp_value(Lc), stamp_value(t));
}

// Two machines interleave: A reads the log, B commits, A confers. A's confer is refused, its
// next run updates first, and in the end both hold each other's change.
TEST_P(ServerProtocol, RaceBetweenUpdateAndConferLosesNothing) {
  Credentials u = register_account(srv->lv2, "race@b.cn", "pw");
  Stamp sa = object_stamp(store::kKindCase, 10), sb = object_stamp(store::kKindCase, 11);
  auto body = compressed(std::string(store::kCaseRecordSize, 'x'));
  Stamp La{}, Lb{};
  RawClient a(srv->lv2), b(srv->lv2);
  update(a, u, &La);  // A is up to date ...
  update(b, u, &Lb);
  Lb =
      commit(b, u, {{change(store::kOpModify, store::kClassCase, sb), body}});  // ... B commits ...
  ASSERT_TRUE(a.send(head(cmd::sync_timeConfer, u.id, u.key, clock_stamp_now(), 16)));
  EXPECT_TRUE(a.closed_by_server());  // ... so A's confer is refused.
  // A's next run: a new channel, the update brings B's change, then A commits.
  RawClient a2(srv->lv2);
  auto seen = update(a2, u, &La);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].stamp.serial, 11);
  La = commit(a2, u, {{change(store::kOpModify, store::kClassCase, sa), body}});
  seen = update(b, u, &Lb);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].stamp.serial, 10);
  // A fresh channel that never read the log cannot commit either.
  RawClient fresh(srv->lv2);
  ASSERT_TRUE(fresh.send(head(cmd::sync_timeConfer, u.id, u.key, clock_stamp_now(), 16)));
  EXPECT_TRUE(fresh.closed_by_server());
}

// Two server processes on one PostgreSQL database: the account's one open commit and its log
// are shared, so two machines of an account on different servers keep each other's changes.
TEST(ServerShared, TwoServersOnOneDatabaseShareCommitsAndLog) {
  if (!PgCluster::installed()) GTEST_SKIP() << "PostgreSQL is not installed";
  TestServer one(Backend::kPostgres), two(one, TestServer::quiet_config());
  ASSERT_TRUE(one.server && two.server);
  Credentials u = register_account(one.lv2, "shared@b.cn", "pw");
  RawClient a(one.lv2), b(two.lv2);
  Stamp La{}, Lb{};
  update(a, u, &La);
  update(b, u, &Lb);
  ChangeRecord mv = change(store::kOpMove, store::kClassCase, object_stamp(store::kKindCase, 7));
  Stamp t =
      commit(a, u, {{mv, ""}}, /*confirm=*/false);  // A holds the open commit on server one ...
  ASSERT_TRUE(b.send(head(cmd::sync_timeConfer, u.id, u.key, clock_stamp_now(), 16)));
  EXPECT_TRUE(b.closed_by_server());  // ... so B's confer on server two is refused
  ASSERT_TRUE(a.send(head(cmd::sync_timeConfirm, u.id, u.key, t, 16) +
                     head(cmd::sync_hasData, u.id, u.key)));
  a.recv_as<uint16_t>();
  La = t;
  RawClient b2(two.lv2);  // B's next run, on server two, gets A's change from the shared log
  auto seen = update(b2, u, &Lb);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].stamp.serial, 7);
  Lb = commit(b2, u,
              {{change(store::kOpMove, store::kClassCase, object_stamp(store::kKindCase, 8)), ""}});
  seen = update(a, u, &La);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].stamp.serial, 8);
}

TEST_P(ServerProtocol, OneOpenCommitPerAccount) {
  Credentials u = register_account(srv->lv2, "one@b.cn", "pw");
  RawClient a(srv->lv2), b(srv->lv2);
  Stamp La{}, Lb{};
  update(a, u, &La);
  update(b, u, &Lb);
  commit(a, u, {}, /*confirm=*/false);
  ASSERT_TRUE(b.send(head(cmd::sync_timeConfer, u.id, u.key, clock_stamp_now(), 16)));
  EXPECT_TRUE(b.closed_by_server());
}

// The records of a commit update the index objects that a first download walks.
TEST_P(ServerProtocol, CommitsKeepRootAndTimelinesInStep) {
  Credentials u = register_account(srv->lv2, "img@b.cn", "pw");
  RawClient cl(srv->lv2);
  store::RootRecord root{};
  root.dir_count = 1;
  std::strcpy(root.dir_names[0], "one");
  root.dir_stamps[0] = object_stamp(store::kKindDir, 1);
  store::TimelineRoot troot{};
  ASSERT_TRUE(cl.send(head(cmd::sync_rootPut, u.id, u.key) + with_len(compressed(bytes_of(root))) +
                      with_len(compressed(bytes_of(troot)))));
  Stamp L{};
  update(cl, u, &L);
  Stamp dir2 = object_stamp(store::kKindDir, 2);
  ChangeRecord new_dir = change(store::kOpNew, store::kClassDir, dir2);
  std::strcpy(new_dir.dir_name, "two");
  ChangeRecord rename = change(store::kOpRename, store::kClassDir, root.dir_stamps[0]);
  std::strcpy(reinterpret_cast<char*>(rename.data), "first");
  Stamp frame = object_stamp(store::kKindFrame, 3);
  Stamp gone = object_stamp(store::kKindCase, 4);
  L = commit(cl, u,
             {{new_dir, compressed(std::string(store::kDirRecordSize, '\0'))},
              {rename, ""},
              {change(store::kOpNew, store::kClassFrame, frame),
               compressed(std::string(store::kFrameRecordSize, '\0'))},
              {change(store::kOpTimelineCheck, store::kClassCase, gone), ""},
              {change(store::kOpDelete, store::kClassCase, gone), ""}});
  ASSERT_TRUE(cl.send(head(cmd::sync_rootGet, u.id, u.key)));
  std::string plain;
  ASSERT_TRUE(expand_body(cl.recv_string(cl.recv_as<int32_t>()), kDownloadBufferSize, &plain));
  auto* r = reinterpret_cast<const store::RootRecord*>(plain.data());
  EXPECT_EQ(r->dir_count, 2u);
  EXPECT_STREQ(r->dir_names[0], "first");
  EXPECT_STREQ(r->dir_names[1], "two");
  ASSERT_TRUE(expand_body(cl.recv_string(cl.recv_as<int32_t>()), kDownloadBufferSize, &plain));
  EXPECT_EQ(reinterpret_cast<const store::TimelineRoot*>(plain.data())->year_flags[2026], 1);
  ASSERT_TRUE(
      cl.send(head(cmd::sync_fileGet, u.id, u.key, object_stamp(store::kKindTimeline, 0, 0, 0))));
  ASSERT_TRUE(expand_body(cl.recv_string(cl.recv_as<int32_t>()), kDownloadBufferSize, &plain));
  auto* month = reinterpret_cast<const store::MonthTimeline*>(plain.data());
  ASSERT_EQ(month->entry_count, 2u);
  EXPECT_EQ(month->entries[0].kind, store::kKindFrame);
  EXPECT_EQ(month->entries[1].kind, store::kKindCase | store::kKindRemoved);
  EXPECT_STREQ(month->name, "2026.05");
}

TEST_P(ServerProtocol, TrafficCountersAndFeedback) {
  Credentials u = register_account(srv->lv2, "st@b.cn", "pw");
  RawClient cl(srv->lv2);
  ASSERT_TRUE(cl.send(pair(cmd::sync_feedback, u.id, u.key) + with_len("") + with_len("it works")));
  ASSERT_TRUE(cl.send(pair(cmd::sync_statGet, u.id, u.key)));
  auto s = cl.recv_as<StatBlock>();
  EXPECT_EQ(s.uploaded, static_cast<int64_t>(2 + 8 + 4 + 4 + 8 + 2 + 8));
  EXPECT_EQ(s.downloaded, 0);
  ASSERT_TRUE(cl.send(pair(cmd::sync_statGet, u.id, u.key)));
  EXPECT_EQ(cl.recv_as<StatBlock>().downloaded, static_cast<int64_t>(kStatBlockSize));
}

// Broken input closes that connection, stores nothing of it, and the server serves on.
TEST_P(ServerProtocol, BrokenRequestsCloseOnlyTheirConnection) {
  Credentials u = register_account(srv->lv2, "bad@b.cn", "pw");
  Stamp c1 = object_stamp(store::kKindCase, 1);
  ChangeRecord bad_class = change(store::kOpNew, 9, c1);
  ChangeRecord bad_kind = change(store::kOpNew, store::kClassCase, object_stamp(555, 1));
  ChangeRecord too_long = change(store::kOpNew, store::kClassCase, c1);
  too_long.content_size = kPutBodyMax + 1;
  const std::string broken[] = {
      code(0x7777),                                                // unknown code
      head(cmd::sync_filePut, u.id, u.key, c1, kPutBodyMax + 1),   // body too long
      head(cmd::sync_bufPut, u.id, u.key, c1, 10) + "0123456789",  // not a block stream
      head(cmd::sync_filePut, u.id, u.key, object_stamp(555, 1), 4) +
          "abcd",                                                   // kind outside the table
      head(cmd::sync_cfgPut, u.id, u.key) + bytes_of(int32_t{-1}),  // negative length
      head(cmd::sync_rootPut, u.id, u.key) + bytes_of(int32_t{kRootPartMax + 1}),
      pair(cmd::sync_commit, u.id, u.key) + bytes_of(too_long),
      head(cmd::sync_timeConfer, u.id, u.key) + pair(cmd::sync_commit2, u.id, u.key) +
          bytes_of(bad_class),
      head(cmd::sync_timeConfer, u.id, u.key) + pair(cmd::sync_commit2, u.id, u.key) +
          bytes_of(bad_kind),
      pair(cmd::sync_commit2, u.id, u.key) +
          bytes_of(change(store::kOpDelete, store::kClassCase, c1)),  // no open commit
      head(cmd::sync_timeConfirm, u.id, u.key, c1, 16),               // nothing to confirm
  };
  RawClient watcher(srv->lv2);  // another machine, served throughout
  for (const std::string& req : broken) {
    RawClient cl(srv->lv2);
    Stamp L{};
    update(cl, u, &L);  // so that a confer in the request would be allowed
    ASSERT_TRUE(cl.send(req));
    EXPECT_TRUE(cl.closed_by_server()) << "request of " << req.size() << " bytes";
    ASSERT_TRUE(watcher.send(head(cmd::sync_fileGet, u.id, u.key, c1)));
    EXPECT_EQ(watcher.recv_as<int32_t>(), 0);
  }
  RawClient cl(srv->lv2);
  Stamp L{};
  EXPECT_TRUE(update(cl, u, &L).empty()) << "nothing of the broken requests was committed";
}

class ServerLimits : public ServerProtocol {
  ServerConfig config() override {
    ServerConfig c = TestServer::quiet_config();
    c.idle_timeout_s = 1;
    c.signin_timeout_s = 1;
    c.max_connections_per_address = 3;
    c.limits.picture_max = 1000;
    return c;
  }
};

TEST_P(ServerLimits, TimeoutsPictureCapAndConnectionsPerAddress) {
  Credentials u = register_account(srv->lv2, "lim@b.cn", "pw");
  {
    RawClient idle(srv->lv2);
    ASSERT_TRUE(idle.send(code(cmd::sync_hasData)));  // half a request, then silence
    EXPECT_TRUE(idle.closed_by_server(5000));
  }
  {
    RawClient pic(srv->lv2);
    ASSERT_TRUE(
        pic.send(head(cmd::sync_bufPut, u.id, u.key, object_stamp(store::kKindPicture, 1), 1001)));
    EXPECT_TRUE(pic.closed_by_server());
  }
  test_support::wait_until([&] { return srv->server->connections() == 0; });
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<RawClient>(srv->lv2));
    ASSERT_TRUE(held.back()->send(head(cmd::sync_hasData, u.id, u.key)));
    EXPECT_EQ(held.back()->recv_as<uint16_t>(), kHasNoData);
  }
  // A fourth is served: the oldest idle connection of the address makes room for it.
  RawClient fourth(srv->lv2);
  ASSERT_TRUE(fourth.send(head(cmd::sync_hasData, u.id, u.key)));
  EXPECT_EQ(fourth.recv_as<uint16_t>(), kHasNoData);
  EXPECT_TRUE(held.front()->closed_by_server());
  EXPECT_FALSE(held.back()->closed_by_server(10));
  // Signed channels idle past the idle timeout are closed.
  EXPECT_TRUE(fourth.closed_by_server(5000));
}

TEST(ServerTime, ConferredTimesFollowTheCalendar) {
  struct Case {
    int64_t value, next;
  };
  const Case cases[] = {
      {20260512103015, 20260512103016},
      {20260512235959, 20260513000000},
      {20261231235959, 20270101000000},
      {20280228235959, 20280229000000},
  };
  for (const Case& c : cases) EXPECT_EQ(stamp_value(stamp_after(c.value)), c.next) << c.value;
  EXPECT_TRUE(is_no_sync_time(no_sync_stamp()));
}

INSTANTIATE_TEST_SUITE_P(Backends, ServerProtocol, ::testing::ValuesIn(backends()), backend_name);
INSTANTIATE_TEST_SUITE_P(Backends, ServerLimits, ::testing::ValuesIn(backends()), backend_name);

}  // namespace
}  // namespace wf::server::test
