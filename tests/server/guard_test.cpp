// The server's guards before sign-in: password and user-key guessing over new connections is
// slowed and locked out per address and per address and account (the server's own delay
// decision, on the virtual clock), without locking the owner out; a password change needs the
// password and issues a new user key; channels that have not signed in hold small buffers,
// must complete their requests soon and never lock an address out; failed sign-ins cannot
// flood the log.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/clock.h"
#include "store/records.h"
#include "tests/server/server_fixture.h"
#include "tests/support/wait_until.h"

namespace wf::server::test {
namespace {

using namespace wire;

Lv2Request account_req(uint16_t c, const std::string& email, const std::string& password) {
  Lv2Request r;
  r.code = c;
  r.account.result = kAccRequest;
  r.account.user_id = -1;
  std::strncpy(r.account.email, email.c_str(), sizeof r.account.email - 1);
  std::strncpy(r.account.password, password.c_str(), sizeof r.account.password - 1);
  if (c == cmd::acc_register) r.account.verification = kRegisterVerification;
  return r;
}

Lv2Request has_data(int32_t id, int32_t key) {
  Lv2Request r;
  r.code = cmd::sync_hasData;
  r.head.user_id = id;
  r.head.user_key = key;
  return r;
}

int32_t result_of(const Reply& reply) {
  AccountBlock b{};
  if (reply.bytes.size() != sizeof b) return 0;
  std::memcpy(&b, reply.bytes.data(), sizeof b);
  return b.result;
}

// The service alone, as the network loop drives it: one Lv2Session per connection, the guard's
// gate before each attempt. Time is the virtual clock: a gate's delay is waited by advancing it.
class SigninGuarding : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::use_virtual_clock(true);
    store = fresh_store(Backend::kSqlite, dir);
    ASSERT_TRUE(store);
    service = std::make_unique<Service>(*store, TestServer::quiet_config());
    Lv2Session s(*service, "10.9.9.9", "10.9.9.9:1");
    AccountBlock b{};
    Reply r = s.handle(account_req(cmd::acc_register, "own@b.cn", "right"), 130);
    std::memcpy(&b, r.bytes.data(), sizeof b);
    ASSERT_EQ(b.result, kAccOk);
    id = b.user_id;
    key = b.user_key;
  }
  void TearDown() override { platform::use_virtual_clock(false); }

  // One attempt on a new connection (a new port) from `address`: the gate's decision, then,
  // after its delay, the request. Returns the delay, or -1 when the attempt was refused.
  int attempt(const std::string& address, const Lv2Request& r, Reply* reply) {
    Lv2Session s(*service, address, address + ":" + std::to_string(++port));
    Gate g = s.gate(r);
    if (g.verdict == GateVerdict::kRefuse) {
      *reply = s.refusal(r);
      return -1;
    }
    platform::advance_clock_ms(g.delay_ms);
    *reply = s.handle(r, 130);
    return g.delay_ms;
  }

  TempDir dir;
  std::unique_ptr<Store> store;
  std::unique_ptr<Service> service;
  int32_t id = 0, key = 0;
  int port = 40000;
};

TEST_F(SigninGuarding, GuessingOverNewConnectionsGrowsTheWaitThenLocksTheAddressOut) {
  struct Case {
    const char* what;
    Lv2Request guess;
    Lv2Request good;
    bool (*failed)(const Reply&);
  };
  const Case cases[] = {
      {"password", account_req(cmd::acc_login, "own@b.cn", "guess"),
       account_req(cmd::acc_login, "own@b.cn", "right"),
       [](const Reply& r) { return result_of(r) == kLoginWrongPassword; }},
      {"user key", has_data(id, key ^ 0x5A5A), has_data(id, key),
       [](const Reply& r) { return r.close; }},
  };
  const SigninPolicy& policy = service->guard().policy();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string guesser = std::string("10.1.1.") + (c.what[0] == 'p' ? "1" : "2");
    std::vector<int> waits;
    Reply reply;
    for (int i = 0; i < 100; ++i) {
      int wait = attempt(guesser, c.guess, &reply);
      if (wait < 0) break;
      EXPECT_TRUE(c.failed(reply)) << "guess " << i;
      waits.push_back(wait);
    }
    // Free at first, then growing without shrinking up to the cap; then refused unchecked.
    ASSERT_EQ(static_cast<int>(waits.size()), policy.address_account.lockout);
    for (int i = 0; i <= policy.address_account.free; ++i) EXPECT_EQ(waits[i], 0) << i;
    EXPECT_GT(waits[policy.address_account.free + 1], 0);
    for (size_t i = 1; i < waits.size(); ++i) EXPECT_GE(waits[i], waits[i - 1]) << i;
    EXPECT_EQ(waits.back(), policy.address_account.cap_ms);
    if (c.guess.code == cmd::acc_login) {
      EXPECT_EQ(result_of(reply), kLoginUnknown) << "a refusal never claims a wrong password";
    } else {
      EXPECT_TRUE(reply.close);
    }
    // The right password or key from the guessing address is refused too: no guess is checked.
    EXPECT_EQ(attempt(guesser, c.good, &reply), -1);
    // The owner on another address waits at most the account's cap and is served.
    int owner_wait = attempt("10.7.7.7", c.good, &reply);
    EXPECT_GE(owner_wait, 0);
    EXPECT_LE(owner_wait, policy.account.cap_ms);
    EXPECT_FALSE(reply.close);
    if (c.good.code == cmd::acc_login) {
      EXPECT_EQ(result_of(reply), kAccOk);
    }
    // A window after its last failure the address may try again.
    platform::advance_clock_ms(static_cast<double>(policy.window_ms) + 1);
    EXPECT_EQ(attempt(guesser, c.good, &reply), 0);
    EXPECT_FALSE(reply.close);
  }
}

TEST_F(SigninGuarding, ParallelAttemptsOfAnAddressWaitOneAfterAnother) {
  // Failures past the free ones, then many connections asking at the same moment: each books
  // the next slot, so parallel connections guess no faster than one.
  Reply reply;
  for (int i = 0; i < 20; ++i) attempt("10.2.2.2", has_data(id + 1000 + i, 1), &reply);
  std::vector<std::unique_ptr<Lv2Session>> sessions;
  int last = -1, refused = 0;
  for (int i = 0; i < 40; ++i) {
    sessions.push_back(
        std::make_unique<Lv2Session>(*service, "10.2.2.2", "10.2.2.2:" + std::to_string(i)));
    Gate g = sessions.back()->gate(has_data(id, key + 1));
    if (g.verdict == GateVerdict::kRefuse) {
      ++refused;
      continue;
    }
    EXPECT_GT(g.delay_ms, last) << i;
    last = g.delay_ms;
  }
  EXPECT_LE(last, service->guard().policy().queue_max_ms);
  EXPECT_GT(refused, 0) << "a queue longer than its limit refuses";
  // Another address is not slowed by it.
  EXPECT_EQ(Lv2Session(*service, "10.3.3.3", "10.3.3.3:1").gate(has_data(id, key)).delay_ms, 0);
}

// Failed registrations count for their address too; a refused one is answered with a code the
// client takes for a failure (it takes unknown codes for success and would keep an account
// that the server never made).
TEST_F(SigninGuarding, RefusedRegistrationIsAFailureForTheClient) {
  Lv2Request bad = account_req(cmd::acc_register, "new@b.cn", "pw");
  bad.account.verification = 1;
  Reply reply;
  int attempts = 0;
  while (attempts < 1000 && attempt("10.8.8.8", bad, &reply) >= 0) {
    EXPECT_EQ(result_of(reply), kRegisterBadCode);
    ++attempts;
  }
  EXPECT_EQ(attempts, service->guard().policy().address.lockout);
  EXPECT_EQ(result_of(reply), kRegisterClosed);
  EXPECT_EQ(attempt("10.8.8.8", account_req(cmd::acc_register, "new@b.cn", "pw"), &reply), -1);
  EXPECT_EQ(result_of(reply), kRegisterClosed);
  EXPECT_EQ(attempt("10.8.8.9", account_req(cmd::acc_register, "new@b.cn", "pw"), &reply), 0);
  EXPECT_EQ(result_of(reply), kAccOk);
}

TEST_F(SigninGuarding, ManyMachinesBehindOneAddressSignInTogetherUnslowed) {
  std::vector<Credentials> accounts;
  for (int i = 0; i < 30; ++i) {
    Lv2Session s(*service, "10.6.6.6", "10.6.6.6:1");
    AccountBlock b{};
    Reply r =
        s.handle(account_req(cmd::acc_register, "m" + std::to_string(i) + "@b.cn", "pw"), 130);
    std::memcpy(&b, r.bytes.data(), sizeof b);
    ASSERT_EQ(b.result, kAccOk);
    accounts.push_back({b.user_id, b.user_key});
  }
  for (int round = 0; round < 3; ++round) {
    std::vector<std::unique_ptr<Lv2Session>> sessions;
    for (int i = 0; i < 60; ++i) {  // two machines per account, all at the same moment
      const Credentials& c = accounts[static_cast<size_t>(i / 2)];
      sessions.push_back(
          std::make_unique<Lv2Session>(*service, "10.6.6.6", "10.6.6.6:" + std::to_string(i)));
      Gate g = sessions.back()->gate(has_data(c.id, c.key));
      EXPECT_EQ(g.verdict, GateVerdict::kCheck);
      EXPECT_EQ(g.delay_ms, 0) << round << " " << i;
    }
    for (int i = 0; i < 60; ++i) {
      const Credentials& c = accounts[static_cast<size_t>(i / 2)];
      EXPECT_FALSE(sessions[static_cast<size_t>(i)]->handle(has_data(c.id, c.key), 34).close);
    }
  }
}

TEST_F(SigninGuarding, SignedChannelGetsNoFreeGuessesAtOtherAccounts) {
  Reply reply;
  Lv2Session s(*service, "10.4.4.4", "10.4.4.4:1");
  ASSERT_FALSE(s.handle(has_data(id, key), 34).close);
  ASSERT_TRUE(s.signed_in());
  int waited = 0;
  for (int i = 0; i < 30; ++i) {
    Lv2Request guess = account_req(cmd::acc_login, "other@b.cn", "x");
    Gate g = s.gate(guess);
    if (g.verdict == GateVerdict::kRefuse) break;
    waited += g.delay_ms;
    platform::advance_clock_ms(g.delay_ms);
    s.handle(guess, 130);
  }
  EXPECT_GT(waited, 0) << "acc_login on a signed channel passes the guard too";
}

TEST_F(SigninGuarding, FailureCountsStayBoundedUnderAFloodOfAddresses) {
  SigninPolicy policy;
  policy.max_entries = 1000;
  SigninGuard guard(policy);
  for (int i = 0; i < 5000; ++i) {
    const std::string address = "10.5." + std::to_string(i), account = "id " + std::to_string(i);
    guard.admit(address, account);
    guard.failed(address, account);
    ASSERT_LE(guard.entries(), policy.max_entries + 3) << i;
  }
  EXPECT_GT(guard.entries(), 0u);
}

// ---- Through the network ------------------------------------------------------------------------

ServerConfig config_with(void (*change)(ServerConfig&)) {
  ServerConfig c = TestServer::quiet_config();
  change(c);
  return c;
}

// 1,000 channels that have not signed in announce 32 MiB pictures: half stall within the
// header, half send the whole header with a wrong key and stall. None holds more than its small
// first buffer: a body larger than that is read only after the request's own user id and key
// have signed the channel in, and a wrong key closes the channel (a burst of wrong keys gets
// the slow-down and the lockout like any other guesses).
TEST(ServerUnsigned, ThousandBigAnnouncementsHoldOnlySmallBuffers) {
  TestServer srv(Backend::kSqlite,
                 config_with([](ServerConfig& c) { c.max_connections_per_address = 2000; }));
  Credentials u = register_account(srv.lv2, "big@b.cn", "pw");
  const Stamp pic = object_stamp(store::kKindPicture, 1);
  // With the right key a picture larger than that buffer is taken and stored.
  const std::string picture(20000, 'p');
  RawClient good(srv.lv2);
  ASSERT_TRUE(good.send(
      head(cmd::sync_bufPut, u.id, u.key, pic, static_cast<uint32_t>(picture.size())) + picture));
  ASSERT_TRUE(good.send(head(cmd::sync_fileGet, u.id, u.key, pic)));
  ASSERT_EQ(good.recv_as<int32_t>(), static_cast<int32_t>(picture.size()));
  EXPECT_EQ(good.recv_string(picture.size()), picture);
  good.close();

  const std::string announce = head(cmd::sync_bufPut, u.id, u.key ^ 0x77, pic, 32u << 20);
  constexpr int kConnections = 1000, kStalled = kConnections / 2;
  std::vector<std::unique_ptr<RawClient>> hostile;
  for (int i = 0; i < kConnections; ++i) {
    hostile.push_back(std::make_unique<RawClient>(srv.lv2));
    ASSERT_TRUE(hostile.back()->connected());
    ASSERT_TRUE(
        hostile.back()->send(i < kStalled ? announce.substr(0, announce.size() - 1) : announce));
  }
  // The stalled ones stay (until the sign-in timeout); the wrong keys go, but for the few
  // waiting their turn in the slow-down.
  Server::Load load;
  test_support::wait_until([&] {
    load = srv.server->load();
    return load.unsigned_connections >= kStalled && load.connections <= kStalled + 16;
  });
  EXPECT_GE(load.unsigned_connections, kStalled);
  EXPECT_LE(load.connections, kStalled + 16);
  EXPECT_LE(load.unsigned_buffer_peak, 4096);
  EXPECT_LE(load.unsigned_buffer_bytes, int64_t{kConnections} * 4096);
  int closed = 0;
  for (int i = kStalled; i < kConnections; ++i) closed += hostile[i]->closed_by_server(1) ? 1 : 0;
  EXPECT_GE(closed, kConnections - kStalled - 16);
  EXPECT_FALSE(hostile[0]->closed_by_server(10));
}

// More idle sockets from one address than it may hold: the oldest idle ones are closed, so a
// sign-in from that address is still served.
TEST(ServerUnsigned, SixHundredIdleSocketsLeaveASignInFromTheirAddressServed) {
  TestServer srv(Backend::kSqlite);
  register_account(srv.lv2, "idle@b.cn", "pw");
  const int limit = srv.service->config().max_connections_per_address;
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 600; ++i) {
    idle.push_back(std::make_unique<RawClient>(srv.lv2));
    ASSERT_TRUE(idle.back()->connected());
  }
  test_support::wait_until([&] {
    return srv.server->load().evictions >= 600 - limit && srv.server->connections() <= limit;
  });
  EXPECT_EQ(srv.server->load().evictions, 600 - limit);
  EXPECT_LE(srv.server->connections(), limit);
  EXPECT_TRUE(idle.front()->closed_by_server()) << "the oldest went first";
  RawClient signin(srv.lv2);
  ASSERT_TRUE(signin.send(account_request(cmd::acc_login, "idle@b.cn", "pw")));
  EXPECT_EQ(signin.recv_as<AccountBlock>().result, kAccOk);
  EXPECT_FALSE(idle.back()->closed_by_server(10)) << "the newest stay";
}

// A channel that has not signed in must complete its request within the sign-in timeout:
// trickled bytes and keep-alives do not renew it. A signed channel's keep-alives do.
TEST(ServerUnsigned, TrickledRequestsAndKeepAlivesDoNotKeepAnUnsignedChannel) {
  TestServer srv(Backend::kSqlite, config_with([](ServerConfig& c) {
                   c.signin_timeout_s = 1;
                   c.idle_timeout_s = 3;
                 }));
  Credentials u = register_account(srv.lv2, "slow@b.cn", "pw");
  const std::string login = account_request(cmd::acc_login, "slow@b.cn", "pw");
  struct Case {
    const char* what;
    std::string piece;  // sent every 250 ms
    bool stays;
  };
  const Case cases[] = {
      {"trickled sign-in", login.substr(0, 1), false},
      {"keep-alives", code(cmd::sync_keepAlive), false},
  };
  for (const Case& c : cases) {
    RawClient cl(srv.lv2);
    int pieces = 0;
    bool closed = false;
    while (pieces < 12 && !closed) {
      closed = !cl.send(c.piece) || cl.closed_by_server(250);
      ++pieces;
    }
    EXPECT_TRUE(closed) << c.what;
    EXPECT_LE(pieces, 8) << c.what << ": closed within the sign-in timeout";
  }
  // Signed in: keep-alives hold the channel past the sign-in timeout.
  RawClient cl(srv.lv2);
  ASSERT_TRUE(cl.send(head(cmd::sync_hasData, u.id, u.key)));
  EXPECT_EQ(cl.recv_as<uint16_t>(), kHasNoData);
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(cl.send(code(cmd::sync_keepAlive)));
    ASSERT_FALSE(cl.closed_by_server(250)) << i;
  }
  ASSERT_TRUE(cl.send(head(cmd::sync_hasData, u.id, u.key)));
  EXPECT_EQ(cl.recv_as<uint16_t>(), kHasNoData);
}

// Wrong keys cost a log line each no more: a flood writes a bounded number of lines.
TEST(ServerUnsigned, WrongKeyFloodWritesFewLogLines) {
  TestServer srv(Backend::kSqlite, config_with([](ServerConfig& c) {
                   c.signin.address =
                       FailureCurve{1000000, 0, 0, 0};  // no slow-down: only the lines count here
                   c.signin.address_account = FailureCurve{1000000, 0, 0, 0};
                   c.signin.account = FailureCurve{1000000, 0, 0, 0};
                 }));
  Credentials u = register_account(srv.lv2, "log@b.cn", "pw");
  const int64_t before = srv.service->log_lines();
  for (int i = 0; i < 300; ++i) {
    RawClient cl(srv.lv2);
    ASSERT_TRUE(cl.send(head(cmd::sync_hasData, u.id, u.key + 1 + i)));
    ASSERT_TRUE(cl.closed_by_server()) << i;
  }
  // Wait until the server has ended every one of them (each ending is where a line is due).
  test_support::wait_until([&] { return srv.server->connections() == 0; });
  EXPECT_LE(srv.service->log_lines() - before, 2 * Service::kLimitedLines);
}

}  // namespace
}  // namespace wf::server::test
