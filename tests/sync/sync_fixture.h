// Shared set-up of the sync client tests: a fresh program folder, an empty sign-in record,
// short time limits, a fixed local time (noon unless a test moves it), a channel of the
// test's own, and helpers that build replies.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "store/compress.h"
#include "sync/client.h"
#include "sync/frame.h"
#include "sync/wire.h"
#include "tests/support/wait_until.h"
#include "tests/sync/fake_peer.h"

namespace wf::sync::testing {

void set_clock(int hour, int minute, int second);

class SyncTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Points the first tier at 127.0.0.1:lv1_port (and the second tier's port).
  void point_service(int lv1_port, int lv2_port = 0);
  // Opens ch_ to the peer with user id 7 and key 99.
  void connect(FakePeer& peer);
  // Writes a file at the stored path of an object's stamp.
  void put_object(const wire::Stamp& stamp, const std::vector<uint8_t>& bytes);

  std::string folder_;
  Channel ch_;
};

wire::ServerBlock server_block(const char* lv2_address, int major, int minor, int build);
// Replies to a lv1_hello: u16, block, notice id, notice length, text.
void reply_hello(PeerConn& c, const wire::ServerBlock& block, int32_t notice_id,
                 const std::string& notice);
// The block stream of bytes.
std::vector<uint8_t> pack(const std::vector<uint8_t>& plain);
std::vector<uint8_t> unpack(const std::vector<uint8_t>& stream, size_t room = 1 << 20);
// An object stamp of the fixed test date.
wire::Stamp object_stamp(uint16_t kind, uint16_t serial = 1);
std::vector<uint8_t> pattern(size_t n, uint8_t seed = 1);
// Polls a condition until it holds or its deadline passes.
using test_support::wait_until;

}  // namespace wf::sync::testing
