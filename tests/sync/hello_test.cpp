// lv1_hello against a scripted first tier: the request, the server block and lv2 address
// kept from the first hello of the run, the notice rules, and the exchange-in-progress flag.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "tests/sync/sync_fixture.h"

namespace wf::sync::testing {
namespace {

using HelloTest = SyncTest;

struct Seen {
  // These fields are written on the peer thread and read by the test after lv1_hello returns. The
  // reply is sent only after they are written.
  uint16_t code = 0;
  wire::ClientInfo info{};
};

// A first tier that reads one hello and answers with the block and notice given.
FakePeer::Script first_tier(Seen* seen, wire::ServerBlock block, int32_t id, std::string notice) {
  return [=](PeerConn& c) {
    seen->code = c.get<uint16_t>();
    seen->info = c.get<wire::ClientInfo>();
    // No reply is sent if either read failed, so a client that sent a short request gets none.
    if (c.ok()) reply_hello(c, block, id, notice);
  };
}

TEST_F(HelloTest, SendsTheClientInfoAndKeepsTheFirstServerBlock) {
  Seen seen;
  FakePeer peer(first_tier(&seen, server_block("127.0.0.5", 1, 2, 3), 9, "新功能"));
  point_service(peer.port());
  fill_client_info(false);
  set_client_email("a@b.cn");

  EXPECT_EQ(lv1_hello(wire::kKindSignIn), 0);
  EXPECT_EQ(seen.code, wire::cmd::lv1_hello);
  EXPECT_EQ(+seen.info.request_kind, wire::kKindSignIn);
  EXPECT_EQ(+seen.info.version_code, 1010000);
  EXPECT_EQ(+seen.info.language, 0x0804);
  EXPECT_STREQ(seen.info.email, "a@b.cn");
  EXPECT_STREQ(seen.info.public_address, "0.0.0.0");
  EXPECT_GT(+seen.info.logical_processors, 0);
  SignInRecord rec = signin_record();
  EXPECT_STREQ(rec.lv2_address, "127.0.0.5");
  // Block version 1, 2, 3 is kept as 1020003.
  EXPECT_EQ(rec.newest_version, 1020003);
  EXPECT_EQ(rec.notice_id, 9);
  EXPECT_STREQ(rec.notice, "提醒：新功能");

  // A later hello with another address and version changes neither; its notice counts.
  peer.set_script(first_tier(&seen, server_block("10.9.9.9", 7, 0, 0), 10, ""));
  EXPECT_EQ(lv1_hello(wire::kKindNewAccount), 0);
  EXPECT_EQ(+seen.info.request_kind, wire::kKindNewAccount);
  rec = signin_record();
  EXPECT_STREQ(rec.lv2_address, "127.0.0.5");
  EXPECT_EQ(rec.newest_version, 1020003);
  EXPECT_EQ(rec.notice_id, 10);
  // The empty notice of the second hello is stored as the fixed prefix alone, and notice_id 10
  // replaces 9.
  EXPECT_STREQ(rec.notice, "提醒：");  // notice length 0
}

TEST_F(HelloTest, NoticeFailuresKeepIdMinusOneAndTheHelloSucceeds) {
  const wire::ServerBlock block = server_block("127.0.0.1", 1, 1, 0);
  struct Case {
    const char* what;
    FakePeer::Script script;
  } cases[] = {
      {"closed after the block",
       [&](PeerConn& c) {
         c.get<uint16_t>();
         c.get<wire::ClientInfo>();
         // Status 0 and a full block, then the connection closes before any notice fields.
         c.put<uint16_t>(0);
         c.put(block);
       }},
      {"text cut short",
       [&](PeerConn& c) {
         c.get<uint16_t>();
         c.get<wire::ClientInfo>();
         c.put<uint16_t>(0);
         c.put(block);
         // Notice id 4 and a claimed length of 50, but only 5 bytes are sent before the close.
         c.put<int32_t>(4);
         c.put<uint16_t>(50);
         c.write("short", 5);
       }},
      {"text longer than 4095",
       [&](PeerConn& c) {
         c.get<uint16_t>();
         c.get<wire::ClientInfo>();
         // 4096 is one past the largest accepted notice.
         reply_hello(c, block, 4, std::string(4096, 'x'));
       }},
  };
  for (Case& k : cases) {
    reset_signin_record();
    FakePeer peer(k.script);
    point_service(peer.port());
    EXPECT_EQ(lv1_hello(wire::kKindSignIn), 0) << k.what;
    const SignInRecord rec = signin_record();
    EXPECT_EQ(rec.notice_id, -1) << k.what;
    // A bad notice does not undo the server block: the lv2 address is still stored after the
    // reset.
    EXPECT_STREQ(rec.lv2_address, "127.0.0.1") << k.what;
  }
  // The longest notice that is allowed.
  reset_signin_record();
  Seen seen;
  FakePeer peer(first_tier(&seen, block, 3, std::string(4095, 'y')));
  point_service(peer.port());
  EXPECT_EQ(lv1_hello(wire::kKindSignIn), 0);
  EXPECT_EQ(signin_record().notice_id, 3);
  // 4095 is accepted, and the stored text is the prefix followed by all 4095 bytes.
  EXPECT_EQ(std::strlen(signin_record().notice), std::strlen("提醒：") + 4095);
}

TEST_F(HelloTest, FailuresAndTheirCodes) {
  // Nothing listening: -1, and the next hello is not held up by the failed one.
  point_service(closed_port());
  EXPECT_EQ(lv1_hello(wire::kKindSignIn), kHelloNoConnection);
  EXPECT_FALSE(lv1_busy());
  // The failed hello released the busy flag, so the second call tries to connect again instead of
  // returning kHelloBusy.
  EXPECT_EQ(lv1_hello(wire::kKindSignIn), kHelloNoConnection);

  // A server block cut short: -2, nothing stored.
  FakePeer cut([](PeerConn& c) {
    c.get<uint16_t>();
    c.get<wire::ClientInfo>();
    c.put<uint16_t>(0);
    // Two bytes of the server block, then the script returns and the connection closes.
    c.write("\x01\x00", 2);
  });
  point_service(cut.port());
  EXPECT_EQ(lv1_hello(wire::kKindSignIn), kHelloFailed);
  EXPECT_FALSE(signin_record().has_server_block);

  // A block whose lv2 address is not dotted IPv4 text: -2, not stored.
  Seen seen;
  // A host name in place of dotted IPv4 text makes the whole hello fail.
  FakePeer bad(first_tier(&seen, server_block("lv2.example.org", 1, 1, 0), -1, ""));
  point_service(bad.port());
  EXPECT_EQ(lv1_hello(wire::kKindSignIn), kHelloFailed);
  EXPECT_FALSE(signin_record().has_server_block);
  EXPECT_FALSE(lv1_busy());
}

TEST_F(HelloTest, HelloDuringAnotherReturnsOneAndSendsNothing) {
  std::atomic<bool> release{false};
  std::atomic<bool> holding{false};
  FakePeer peer([&](PeerConn& c) {
    c.get<uint16_t>();
    c.get<wire::ClientInfo>();
    holding = true;
    while (!release) std::this_thread::yield();
    reply_hello(c, server_block("127.0.0.1", 1, 1, 0), -1, "");
  });
  point_service(peer.port());
  std::atomic<int> first{99};
  std::thread t([&] { first = lv1_hello(wire::kKindSignIn); });
  EXPECT_TRUE(wait_until([&] { return holding.load(); }));
  EXPECT_TRUE(lv1_busy());
  // The concurrent call returns kHelloBusy without connecting; accepted() staying 1 confirms this.
  EXPECT_EQ(lv1_hello(wire::kKindSignIn), kHelloBusy);
  release = true;
  t.join();
  EXPECT_EQ(first, 0);
  EXPECT_TRUE(peer.wait_finished(1));
  EXPECT_EQ(peer.accepted(), 1);
}

TEST_F(HelloTest, FailedLookupUsesTheLastResolvedAddress) {
  Seen seen;
  FakePeer peer(first_tier(&seen, server_block("127.0.0.1", 1, 1, 0), -1, ""));
  point_service(peer.port());
  ASSERT_EQ(lv1_hello(wire::kKindSignIn), 0);
  ServiceAddress a = service_address();
  // The empty host fails to resolve. accepted() reaching 2 shows the second hello still reached
  // the peer through the earlier resolved address.
  a.host[0] = '\0';  // a name that never resolves
  set_service_address(a);
  EXPECT_EQ(lv1_hello(wire::kKindLocalInUse), 0);
  EXPECT_EQ(+seen.info.request_kind, wire::kKindLocalInUse);
  EXPECT_EQ(peer.accepted(), 2);
}

TEST_F(HelloTest, ExchangeForOtherCallersTouchesNoSharedState) {
  Seen seen;
  FakePeer peer(first_tier(&seen, server_block("127.0.0.9", 2, 0, 0), 1, "n"));
  wire::ClientInfo info{};
  info.request_kind = wire::kKindUpdate;
  HelloReply reply;
  EXPECT_EQ(lv1_exchange("127.0.0.1", peer.port(), info, &reply), 0);
  EXPECT_STREQ(reply.server.lv2_address, "127.0.0.9");
  EXPECT_EQ(reply.notice_id, 1);
  EXPECT_STREQ(reply.notice, "n");
  EXPECT_EQ(+seen.info.request_kind, wire::kKindUpdate);
  // The reply fills only the caller's HelloReply; the shared sign-in record still has no server
  // block.
  EXPECT_FALSE(signin_record().has_server_block);
}

}  // namespace
}  // namespace wf::sync::testing
