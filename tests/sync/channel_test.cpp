// The requests of the sync channel against a scripted second tier: the bytes each request
// writes, the replies each one reads, every untrusted length and stamp refused with the
// channel closed, the keep-alive bound to its connection, and the time limits.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "platform/clock.h"
#include "platform/io.h"
#include "sync/net.h"
#include "tests/sync/sync_fixture.h"

namespace wf::sync::testing {
namespace {

// Reply bytes, built in order.
struct Bytes {
  std::vector<uint8_t> b;
  template <class T>
  Bytes& put(const T& v) {
    // put appends the object's bytes in host layout and byte order, padding included, exactly as
    // they sit in memory.
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    b.insert(b.end(), p, p + sizeof v);
    return *this;
  }
  Bytes& raw(const std::vector<uint8_t>& v) {
    b.insert(b.end(), v.begin(), v.end());
    return *this;
  }
  // Writes the length prefix as an i32, then the bytes unchanged. Callers pass packed streams or,
  // for pictures, raw content.
  Bytes& body(const std::vector<uint8_t>& v) {  // i32 length, then the bytes
    put(static_cast<int32_t>(v.size()));
    return raw(v);
  }
};

// What the peer saw of one request.
struct Request {
  uint16_t code = 0;
  std::vector<uint8_t> bytes;  // everything after the code
  template <class T>
  T at(size_t offset) const {
    T v{};
    if (offset + sizeof v <= bytes.size()) std::memcpy(&v, bytes.data() + offset, sizeof v);
    return v;
  }
  std::vector<uint8_t> tail(size_t offset, size_t n) const {
    // A range running past the end yields an empty vector, which then fails the comparison against
    // the expected bytes.
    if (offset + n > bytes.size()) return {};
    return {bytes.begin() + offset, bytes.begin() + offset + n};
  }
};

// A second tier that reads one request (the code and `size` bytes, or all the client sends
// when size is 0), then writes `reply` and keeps the connection until the client closes.
FakePeer::Script serve(Request* seen, size_t size, std::vector<uint8_t> reply,
                       bool hang_up = false) {
  // Captures by copy, so the reply outlives the caller's temporary. The seen pointer must stay
  // valid until the peer finishes.
  return [=](PeerConn& c) {
    seen->code = c.code();
    if (size) {
      seen->bytes.resize(size);
      // A fixed size reads exactly that many bytes, so a request longer than expected would leave
      // bytes unread.
      c.read(seen->bytes.data(), size);
    } else {
      seen->bytes = c.rest();
    }
    if (reply.empty()) return;  // no reply: hang up at once
    c.put_bytes(reply);
    // With hang_up the script returns right after replying instead of waiting for the client to
    // close. This lets tests cut a reply short.
    if (!hang_up) c.client_closed();
  };
}

class ChannelTest : public SyncTest {
 protected:
  // Runs one request against a peer that reads `size` request bytes and replies.
  template <class Call>
  auto exchange(size_t size, const std::vector<uint8_t>& reply, Call call, bool hang_up = false) {
    // A fresh peer per call. The channel is closed before waiting, because the script's
    // client_closed waits for exactly that close.
    FakePeer peer(serve(&seen_, size, reply, hang_up));
    connect(peer);
    auto r = call();
    lv2_close(ch_);
    EXPECT_TRUE(peer.wait_finished(1));
    return r;
  }
  // The 32-byte request header: reserved, length, user id and key at offsets 8 and 12, then the
  // stamp. The expected id and key 7 and 99 are the credentials the fixture's connect leaves on
  // the channel. Unary + makes each field a plain value before gtest binds it by reference.
  void expect_header(uint32_t length, const wire::Stamp* stamp = nullptr) {
    const auto h = seen_.at<wire::RequestHeader>(0);
    EXPECT_EQ(+h.reserved, 0u);
    EXPECT_EQ(+h.length, length);
    EXPECT_EQ(+h.user_id, 7);
    EXPECT_EQ(+h.user_key, 99);
    wire::Stamp zero{};
    EXPECT_EQ(std::memcmp(&h.stamp, stamp ? stamp : &zero, sizeof zero), 0);
  }
  // Overwritten by every exchange, so each check reads only the latest request.
  Request seen_;
};

// ---- Replies read -----------------------------------------------------------------------

TEST_F(ChannelTest, HasDataTimeGetAndStatistics) {
  // A 32-byte request is the header alone. The u16 reply becomes the return value, 1 here and 0
  // below.
  EXPECT_EQ(exchange(32, Bytes().put<uint16_t>(1).b, [&] { return sync_hasData(ch_); }), 1);
  EXPECT_EQ(seen_.code, wire::cmd::sync_hasData);
  expect_header(0);
  EXPECT_EQ(exchange(32, Bytes().put<uint16_t>(0).b, [&] { return sync_hasData(ch_); }), 0);

  const wire::Stamp q = object_stamp(wire::kKindTimePoint, 77);
  wire::Stamp got{};
  EXPECT_EQ(exchange(32, Bytes().put(q).b, [&] { return sync_timeGet(ch_, &got); }), 0);
  EXPECT_EQ(seen_.code, wire::cmd::sync_timeGet);
  EXPECT_EQ(std::memcmp(&got, &q, sizeof q), 0);

  wire::StatBlock stat{};
  // A value above 2^31 shows the uploaded counter crosses the wire as 64 bits.
  stat.uploaded = 5'000'000'000LL;
  stat.downloaded = 42;
  wire::StatBlock read{};
  // statGet sends only the user id and key, 8 bytes in all, with no header.
  EXPECT_EQ(exchange(8, Bytes().put(stat).b, [&] { return sync_statGet(ch_, &read); }), 0);
  EXPECT_EQ(seen_.code, wire::cmd::sync_statGet);
  EXPECT_EQ(seen_.at<int32_t>(0), 7);
  EXPECT_EQ(seen_.at<int32_t>(4), 99);
  EXPECT_EQ(+read.uploaded, 5'000'000'000LL);
  EXPECT_EQ(+read.downloaded, 42);
}

TEST_F(ChannelTest, AccountBlocksGoAndComeBack) {
  wire::AccountBlock block{};
  block.user_id = -1;
  std::strcpy(block.email, "a@b.cn");
  std::strcpy(block.password, "pw");
  wire::AccountBlock reply = block;
  reply.result = wire::kLoginWrongPassword;
  reply.user_id = 12;
  reply.user_key = 34;
  // Login sends the 128-byte block as-is and copies the reply block back into the caller's block.
  EXPECT_EQ(exchange(128, Bytes().put(reply).b, [&] { return acc_login(ch_, &block); }), 0);
  EXPECT_EQ(seen_.code, wire::cmd::acc_login);
  const auto sent = seen_.at<wire::AccountBlock>(0);
  // result is sent as -1 even though the caller's block holds zero there.
  EXPECT_EQ(+sent.result, -1);
  EXPECT_EQ(+sent.user_id, -1);
  EXPECT_EQ(+sent.verification, 0);
  EXPECT_STREQ(sent.email, "a@b.cn");
  EXPECT_STREQ(sent.password, "pw");
  EXPECT_EQ(+block.result, wire::kLoginWrongPassword);
  EXPECT_EQ(+block.user_id, 12);
  EXPECT_EQ(+block.user_key, 34);

  reply.result = wire::kAccOk;
  EXPECT_EQ(exchange(128, Bytes().put(reply).b, [&] { return acc_register(ch_, &block); }), 0);
  EXPECT_EQ(seen_.code, wire::cmd::acc_register);
  // Register sends a nonzero verification value where login sends 0.
  EXPECT_EQ(+seen_.at<wire::AccountBlock>(0).verification, 418263);
  EXPECT_EQ(+block.result, wire::kAccOk);
}

TEST_F(ChannelTest, CompressedImagesExpandIntoTheCallersBuffers) {
  const std::vector<uint8_t> cfg = pattern(2200, 3);
  std::vector<uint8_t> out(wire::kConfigImageSize);
  // The reply is an i32 length and a packed stream. cfgGet returns the expanded length, 2200 here.
  EXPECT_EQ(exchange(32, Bytes().body(pack(cfg)).b, [&] { return sync_cfgGet(ch_, out.data()); }),
            2200);
  EXPECT_EQ(seen_.code, wire::cmd::sync_cfgGet);
  EXPECT_EQ(out, cfg);

  const std::vector<uint8_t> frame = pattern(4804, 4), timeline = pattern(6000, 5);
  std::vector<uint8_t> f(4804), t(6000);
  // rootGet reads two length-prefixed packed images, a 4804-byte frame and a 6000-byte timeline,
  // and returns 0 on success.
  EXPECT_EQ(exchange(32, Bytes().body(pack(frame)).body(pack(timeline)).b,
                     [&] { return sync_rootGet(ch_, f.data(), t.data()); }),
            0);
  EXPECT_EQ(seen_.code, wire::cmd::sync_rootGet);
  EXPECT_EQ(f, frame);
  EXPECT_EQ(t, timeline);

  const wire::Stamp kase = object_stamp(store::kKindCase);
  const std::vector<uint8_t> content = pattern(16384, 6);
  std::vector<uint8_t> got;
  EXPECT_EQ(
      exchange(32, Bytes().body(pack(content)).b, [&] { return sync_fileGet(ch_, kase, &got); }),
      16384);
  EXPECT_EQ(seen_.code, wire::cmd::sync_fileGet);
  // fileGet names the object by the header's stamp and sends no body, so the length stays 0.
  expect_header(0, &kase);
  EXPECT_EQ(got, content);
}

TEST_F(ChannelTest, FileGetLengthZeroIsAbsenceForObjectsAndFailureForPictures) {
  std::vector<uint8_t> got = {1, 2, 3};
  const wire::Stamp month = object_stamp(store::kKindTimeline);
  // For object kinds, a zero length means the object is absent. The call returns 0 and clears got.
  EXPECT_EQ(exchange(32, Bytes().put<int32_t>(0).b, [&] { return sync_fileGet(ch_, month, &got); }),
            0);
  EXPECT_TRUE(got.empty());

  const wire::Stamp picture = object_stamp(store::kKindPicture);
  // For pictures, the same zero length is a failure.
  EXPECT_LT(exchange(32, Bytes().put<int32_t>(0).b,
                     [&] { return sync_fileGetPicture(ch_, picture, &got); }),
            0);
  const std::vector<uint8_t> jpeg = pattern(70000, 8);  // pictures are not bound to 65536
  // Picture bodies are read raw, with no expansion step.
  EXPECT_EQ(
      exchange(32, Bytes().body(jpeg).b, [&] { return sync_fileGetPicture(ch_, picture, &got); }),
      70000);
  EXPECT_EQ(got, jpeg);
  // The deleted picture kind is a picture too; the forms refuse each other's kinds unsent.
  wire::Stamp removed = picture;
  removed.kind = store::kKindPicture + store::kKindRemoved;
  // Both calls return kFailKind on a channel exchange has already closed. That shows the kind
  // check comes before any send.
  EXPECT_EQ(sync_fileGet(ch_, removed, &got), kFailKind);
  EXPECT_EQ(sync_fileGetPicture(ch_, month, &got), kFailKind);
}

TEST_F(ChannelTest, LogBatchesReplaceThePositionOnlyWhenTheyCarryOne) {
  wire::ChangeRecord records[2] = {};
  records[0].op = store::kOpNew;
  records[0].stamp = object_stamp(store::kKindFrame, 1);
  records[1].op = store::kOpModify;
  records[1].stamp = object_stamp(store::kKindCase, 2);
  std::vector<uint8_t> batch(reinterpret_cast<uint8_t*>(records),
                             reinterpret_cast<uint8_t*>(records) + sizeof records);
  // 300 bytes are two 128-byte records plus 44 filler bytes. Only whole records are kept, so got
  // has 2 entries.
  batch.resize(300, 0xEE);  // bytes after the last whole record are ignored
  const wire::Stamp p0 = object_stamp(wire::kKindTimePoint, 1);
  const wire::Stamp p1 = object_stamp(wire::kKindTimePoint, 2);
  wire::Stamp p = p0;
  std::vector<wire::ChangeRecord> got;
  // Reply layout: i32 batch length, the new position stamp, then the batch. The call returns the
  // byte count, 300.
  EXPECT_EQ(exchange(32, Bytes().put<int32_t>(300).put(p1).raw(batch).b,
                     [&] { return get_first_log(ch_, &p, &got); }),
            300);
  EXPECT_EQ(seen_.code, wire::cmd::get_first_log);
  // The request header carries length 16 and the caller's current position p0 as its stamp.
  expect_header(16, &p0);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].op, store::kOpModify);
  EXPECT_EQ(std::memcmp(&p, &p1, sizeof p), 0);

  // get_next_log with n = 0 reads nothing more: the reply of the next request follows.
  FakePeer peer([&](PeerConn& c) {
    seen_.code = c.code();
    wire::RequestHeader h;
    c.read(&h, sizeof h);
    // A zero batch length comes with no position stamp. If get_next_log read a stamp anyway, it
    // would eat this u16 and hasData below would fail.
    c.put<int32_t>(0);
    c.put<uint16_t>(1);  // sync_hasData's reply, sent early
    c.code();
    c.read(&h, sizeof h);
    c.client_closed();
  });
  connect(peer);
  // With an empty batch, p keeps p1 and got is cleared.
  EXPECT_EQ(get_next_log(ch_, &p, &got), 0);
  EXPECT_EQ(seen_.code, wire::cmd::get_next_log);
  EXPECT_EQ(std::memcmp(&p, &p1, sizeof p), 0);
  EXPECT_TRUE(got.empty());
  // hasData reads the 1 that was sent early, proving nothing after the zero length was consumed.
  EXPECT_EQ(sync_hasData(ch_), 1);
  lv2_close(ch_);
}

TEST_F(ChannelTest, TimeConferReplacesTheStamp) {
  const wire::Stamp t = object_stamp(wire::kKindTimePoint, 5);
  const wire::Stamp server = object_stamp(wire::kKindTimePoint, 6);
  wire::Stamp s = t;
  // The header carries length 16 and the caller's stamp. The server's stamp then replaces it.
  EXPECT_EQ(exchange(32, Bytes().put(server).b, [&] { return sync_timeConfer(ch_, &s); }), 0);
  EXPECT_EQ(seen_.code, wire::cmd::sync_timeConfer);
  expect_header(16, &t);
  EXPECT_EQ(std::memcmp(&s, &server, sizeof s), 0);
}

// ---- Hostile replies --------------------------------------------------------------------

TEST_F(ChannelTest, UntrustedRepliesFailAndCloseTheChannel) {
  wire::Stamp bad_stamp = object_stamp(wire::kKindTimePoint);
  bad_stamp.month = 13;
  wire::ChangeRecord bad_record{};
  bad_record.stamp = object_stamp(store::kKindCase);
  bad_record.stamp.hour = 24;
  std::vector<uint8_t> bad_record_bytes(reinterpret_cast<uint8_t*>(&bad_record),
                                        reinterpret_cast<uint8_t*>(&bad_record) + 128);
  const std::vector<uint8_t> small = pack(pattern(100));
  std::vector<uint8_t> garbage = small;
  // Two flipped bytes turn a valid packed stream into one the expander must reject.
  garbage[5] ^= 0x55;
  garbage[9] ^= 0xFF;
  const wire::Stamp kase = object_stamp(store::kKindCase);
  const wire::Stamp picture = object_stamp(store::kKindPicture);
  const wire::Stamp p0 = object_stamp(wire::kKindTimePoint, 1);
  // One 65536-byte buffer serves every case. rootGet gets its two parts at offsets 0 and 8192.
  std::vector<uint8_t> buf(65536);
  std::vector<wire::ChangeRecord> records;

  struct Case {
    const char* what;
    std::vector<uint8_t> reply;
    std::function<long()> call;
  } cases[] = {
      {"hasData: nothing", {}, [&] { return long{sync_hasData(ch_)}; }},
      {"timeGet: month 13", Bytes().put(bad_stamp).b,
       [&] {
         wire::Stamp s{};
         return long{sync_timeGet(ch_, &s)};
       }},
      {"cfgGet: length 0", Bytes().put<int32_t>(0).b, [&] { return sync_cfgGet(ch_, buf.data()); }},
      {"cfgGet: negative", Bytes().put<int32_t>(-5).b,
       [&] { return sync_cfgGet(ch_, buf.data()); }},
      {"cfgGet: 4097", Bytes().put<int32_t>(4097).raw(pattern(4097)).b,
       [&] { return sync_cfgGet(ch_, buf.data()); }},
      {"cfgGet: damaged stream", Bytes().body(garbage).b,
       [&] { return sync_cfgGet(ch_, buf.data()); }},
      {"cfgGet: expands beyond 2200", Bytes().body(pack(pattern(2201))).b,
       [&] { return sync_cfgGet(ch_, buf.data()); }},
      {"rootGet: part 1 over 8192", Bytes().put<int32_t>(8193).b,
       [&] { return long{sync_rootGet(ch_, buf.data(), buf.data() + 8192)}; }},
      {"rootGet: frame one byte short",
       Bytes().body(pack(pattern(4803))).body(pack(pattern(6000))).b,
       [&] { return long{sync_rootGet(ch_, buf.data(), buf.data() + 8192)}; }},
      {"rootGet: second part missing", Bytes().body(pack(pattern(4804))).b,
       [&] { return long{sync_rootGet(ch_, buf.data(), buf.data() + 8192)}; }},
      {"fileGet: negative", Bytes().put<int32_t>(-1).b,
       [&] { return sync_fileGet(ch_, kase, &buf); }},
      {"fileGet: 65537", Bytes().put<int32_t>(65537).b,
       [&] { return sync_fileGet(ch_, kase, &buf); }},
      {"fileGet: cut short", Bytes().put<int32_t>(500).raw(pattern(100)).b,
       [&] { return sync_fileGet(ch_, kase, &buf); }},
      {"picture: negative", Bytes().put<int32_t>(-7).b,
       [&] { return sync_fileGetPicture(ch_, picture, &buf); }},
      {"picture: 2^31 - 1", Bytes().put<int32_t>(0x7FFFFFFF).b,
       [&] { return sync_fileGetPicture(ch_, picture, &buf); }},
      {"first log: negative", Bytes().put<int32_t>(-128).put(p0).b,
       [&] {
         wire::Stamp p = p0;
         return get_first_log(ch_, &p, &records);
       }},
      {"first log: over the batch limit", Bytes().put<int32_t>(wire::kLogBatchMax + 128).put(p0).b,
       [&] {
         wire::Stamp p = p0;
         return get_first_log(ch_, &p, &records);
       }},
      {"first log: a record at hour 24", Bytes().put<int32_t>(128).put(p0).raw(bad_record_bytes).b,
       [&] {
         wire::Stamp p = p0;
         return get_first_log(ch_, &p, &records);
       }},
      {"next log: stamp missing", Bytes().put<int32_t>(256).b,
       [&] {
         wire::Stamp p = p0;
         return get_next_log(ch_, &p, &records);
       }},
      {"statGet: short", Bytes().put<int64_t>(1).b,
       [&] {
         wire::StatBlock s;
         return long{sync_statGet(ch_, &s)};
       }},
      {"acc_login: short", Bytes().put<int32_t>(0).b,
       [&] {
         wire::AccountBlock a{};
         return long{acc_login(ch_, &a)};
       }},
  };
  for (Case& k : cases) {
    FakePeer peer(serve(&seen_, 32, k.reply));
    // Replaces the script that serve set in the constructor. Every case reads the request the same
    // way.
    peer.set_script([&](PeerConn& c) {
      c.code();
      c.rest(20);  // the request, whatever its size
      c.put_bytes(k.reply);
    });
    connect(peer);
    EXPECT_LT(k.call(), 0) << k.what;
    // Each refusal closes the channel, and the next request fails without reconnecting. accepted()
    // == 1 confirms only one connection was made.
    EXPECT_FALSE(ch_.is_open()) << k.what;
    EXPECT_EQ(sync_hasData(ch_), -1) << k.what;  // fails at once on the closed channel
    EXPECT_TRUE(peer.wait_finished(1)) << k.what;
    EXPECT_EQ(peer.accepted(), 1) << k.what;
  }
}

TEST_F(ChannelTest, FailedConferAndLogKeepTheCallersStamp) {
  const wire::Stamp t = object_stamp(wire::kKindTimePoint, 5);
  wire::Stamp s = t;
  // An empty reply makes the peer hang up at once, so the confer fails and s must still equal t.
  EXPECT_LT(exchange(32, {}, [&] { return sync_timeConfer(ch_, &s); }), 0);
  EXPECT_EQ(std::memcmp(&s, &t, sizeof s), 0);
  std::vector<wire::ChangeRecord> records;
  // hang_up stops the peer after the length and the stamp, with no records. The new stamp in that
  // partial reply must not reach s, so the position changes only after a whole batch is read.
  EXPECT_LT(exchange(
                32, Bytes().put<int32_t>(128).put(object_stamp(wire::kKindTimePoint, 9)).b,
                [&] { return get_first_log(ch_, &s, &records); }, true),
            0);
  EXPECT_EQ(std::memcmp(&s, &t, sizeof s), 0);
}

// ---- Requests written -------------------------------------------------------------------

TEST_F(ChannelTest, CodeOnlyAndRecordRequests) {
  // Size 0 makes serve read everything up to the client's close with rest(). An empty result shows
  // the request was the code alone.
  EXPECT_EQ(exchange(0, {}, [&] { return sync_keepAlive(ch_); }), 0);
  EXPECT_TRUE(seen_.bytes.empty());  // code() skipped the keep-alive: nothing else came
  EXPECT_EQ(exchange(0, {}, [&] { return acc_localNew(ch_); }), 0);
  EXPECT_EQ(seen_.code, wire::cmd::acc_localNew);
  EXPECT_TRUE(seen_.bytes.empty());

  wire::ChangeRecord rec{};
  rec.op = store::kOpRename;
  rec.cls = store::kClassFrame;
  rec.content_size = 32384;
  rec.stamp = object_stamp(store::kKindFrame);
  std::strcpy(reinterpret_cast<char*>(rec.data), "新名字");
  for (auto [code, call] : {std::pair<uint16_t, int (*)(Channel&, const wire::ChangeRecord&)>{
                                wire::cmd::sync_commit2, sync_commit2},
                            {wire::cmd::sync_timelineCheck, sync_timelineCheck}}) {
    EXPECT_EQ(exchange(0, {}, [&] { return call(ch_, rec); }), 0);
    EXPECT_EQ(seen_.code, code);
    // 136 bytes: the user id and key, then the 128-byte record as-is, with no header and no file
    // content.
    ASSERT_EQ(seen_.bytes.size(), 136u);
    EXPECT_EQ(seen_.at<int32_t>(0), 7);
    EXPECT_EQ(seen_.at<int32_t>(4), 99);
    EXPECT_EQ(std::memcmp(seen_.bytes.data() + 8, &rec, 128), 0);
  }

  const wire::Stamp t = object_stamp(wire::kKindTimePoint, 3);
  EXPECT_EQ(exchange(0, {}, [&] { return sync_timeConfirm(ch_, t); }), 0);
  EXPECT_EQ(seen_.code, wire::cmd::sync_timeConfirm);
  ASSERT_EQ(seen_.bytes.size(), 32u);
  // timeConfirm sends only the 32-byte header, with length 16 and the stamp t.
  expect_header(16, &t);

  EXPECT_EQ(exchange(0, {}, [&] { return sync_feedback(ch_, "", "你好"); }), 0);
  EXPECT_EQ(seen_.code, wire::cmd::sync_feedback);
  // After the id and key: L1, the first text, L2, the second text. An empty first text adds only
  // its zero length.
  ASSERT_EQ(seen_.bytes.size(), 8u + 4 + 4 + 4);
  EXPECT_EQ(seen_.at<int32_t>(8), 0);   // L1 = 0, no text
  EXPECT_EQ(seen_.at<int32_t>(12), 4);  // two GBK characters
  EXPECT_EQ(std::memcmp(seen_.bytes.data() + 16, "你好", 4), 0);
}

TEST_F(ChannelTest, CommitSendsTheCompressedPrefixOrNothingForAMissingFile) {
  wire::ChangeRecord rec{};
  rec.op = store::kOpModify;
  rec.cls = store::kClassCase;
  rec.stamp = object_stamp(store::kKindCase);
  rec.content_size = 10000;
  const std::vector<uint8_t> file = pattern(16384, 9);
  put_object(rec.stamp, file);
  EXPECT_EQ(exchange(0, {}, [&] { return sync_commit(ch_, rec); }), 0);
  EXPECT_EQ(seen_.code, wire::cmd::sync_commit);
  // The sent record's content_size is rewritten to the packed length n. Only the first 10000 bytes
  // of the 16384-byte file are packed.
  const auto sent = seen_.at<wire::ChangeRecord>(8);
  const size_t n = sent.content_size;
  ASSERT_EQ(seen_.bytes.size(), 136 + n);
  EXPECT_EQ(unpack(seen_.tail(136, n)), std::vector<uint8_t>(file.begin(), file.begin() + 10000));
  EXPECT_EQ(+rec.content_size, 10000u);  // the journal's record keeps its size

  // A picture goes unchanged.
  wire::ChangeRecord pic{};
  pic.op = store::kOpNew;
  pic.cls = store::kClassPicture;
  pic.stamp = object_stamp(store::kKindPicture);
  const std::vector<uint8_t> jpeg = pattern(90000, 2);
  pic.content_size = static_cast<uint32_t>(jpeg.size());
  put_object(pic.stamp, jpeg);
  EXPECT_EQ(exchange(0, {}, [&] { return sync_commit(ch_, pic); }), 0);
  // Pictures keep their size and travel as the raw file bytes.
  EXPECT_EQ(+seen_.at<wire::ChangeRecord>(8).content_size, 90000u);
  EXPECT_EQ(seen_.tail(136, 90000), jpeg);

  // A missing file: nothing is sent and the request counts as done.
  wire::ChangeRecord gone = rec;
  gone.stamp.serial = 77;
  EXPECT_EQ(exchange(0, {}, [&] { return sync_commit(ch_, gone); }), 0);
  // No object file means nothing is sent: code() sees only the close and yields 0, and rest() is
  // empty.
  EXPECT_EQ(seen_.code, 0);
  EXPECT_TRUE(seen_.bytes.empty());
}

TEST_F(ChannelTest, PutRequestsAndTheirRefusals) {
  const wire::Stamp dir = object_stamp(store::kKindDir);
  const std::vector<uint8_t> content = pattern(1604, 4);
  EXPECT_EQ(exchange(0, {}, [&] { return sync_filePut(ch_, dir, content.data(), content.size()); }),
            0);
  EXPECT_EQ(seen_.code, wire::cmd::sync_filePut);
  // The header length is the packed size, which the header check and the tail read both use.
  uint32_t n = seen_.at<wire::RequestHeader>(0).length;
  expect_header(n, &dir);
  EXPECT_EQ(unpack(seen_.tail(32, n)), content);
  EXPECT_EQ(seen_.bytes.size(), 32 + n);

  const wire::Stamp picture = object_stamp(store::kKindPicture);
  wire::Stamp odd = dir;
  odd.kind = 5;
  // Pictures and unknown kinds are refused before sending, each with its own code.
  EXPECT_EQ(sync_filePut(ch_, picture, content.data(), content.size()), kFailPictureKind);
  EXPECT_EQ(sync_filePut(ch_, odd, content.data(), content.size()), kFailKind);

  // sync_bufPut: the object's whole file; pictures unchanged, the rest compressed.
  const std::vector<uint8_t> jpeg = pattern(5000, 1);
  put_object(picture, jpeg);
  EXPECT_EQ(exchange(0, {}, [&] { return sync_bufPut(ch_, picture); }), 0);
  EXPECT_EQ(seen_.code, wire::cmd::sync_bufPut);
  // bufPut sends the whole stored file. A picture's header length is its raw size, 5000.
  expect_header(5000, &picture);
  EXPECT_EQ(seen_.tail(32, 5000), jpeg);
  // A removed frame is still packed like any frame.
  const wire::Stamp frame = object_stamp(store::kKindFrame + store::kKindRemoved);
  const std::vector<uint8_t> frame_bytes = pattern(32384, 7);
  put_object(frame, frame_bytes);
  EXPECT_EQ(exchange(0, {}, [&] { return sync_bufPut(ch_, frame); }), 0);
  n = seen_.at<wire::RequestHeader>(0).length;
  EXPECT_EQ(unpack(seen_.tail(32, n)), frame_bytes);
  wire::Stamp missing = frame;
  missing.serial = 99;
  // A missing object file gives kFailOpen, while an empty file and an unknown kind both give
  // kFailKind.
  EXPECT_EQ(sync_bufPut(ch_, missing), kFailOpen);
  wire::Stamp empty = object_stamp(store::kKindWho);
  put_object(empty, {});
  EXPECT_EQ(sync_bufPut(ch_, empty), kFailKind);
  EXPECT_EQ(sync_bufPut(ch_, odd), kFailKind);

  // sync_rootPut: two length-prefixed compressed images.
  const std::vector<uint8_t> root = pattern(4804, 2), timeline = pattern(6000, 3);
  EXPECT_EQ(exchange(0, {}, [&] { return sync_rootPut(ch_, root.data(), timeline.data()); }), 0);
  EXPECT_EQ(seen_.code, wire::cmd::sync_rootPut);
  // rootPut's header length stays 0. The two parts follow as L1, packed frame, L2, packed timeline
  // at offsets 32, 36, 36 + l1 and 40 + l1.
  expect_header(0);
  const uint32_t l1 = seen_.at<uint32_t>(32);
  const uint32_t l2 = seen_.at<uint32_t>(36 + l1);
  EXPECT_EQ(unpack(seen_.tail(36, l1)), root);
  EXPECT_EQ(unpack(seen_.tail(40 + l1, l2)), timeline);

  // sync_cfgPut: the first 2200 bytes of the file as stored.
  const std::vector<uint8_t> cfg = pattern(3000, 5);
  // The backslash-relative path names the file written under folder_. Only the first 2200 of its
  // 3000 bytes are packed and sent.
  const std::string path = ".\\account\\local\\config.cfg";
  FILE* f = std::fopen((folder_ + "/account/local/config.cfg").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(cfg.data(), 1, cfg.size(), f);
  std::fclose(f);
  EXPECT_EQ(exchange(0, {}, [&] { return sync_cfgPut(ch_, path.c_str()); }), 0);
  EXPECT_EQ(seen_.code, wire::cmd::sync_cfgPut);
  const uint32_t l = seen_.at<uint32_t>(32);
  EXPECT_EQ(unpack(seen_.tail(36, l)), std::vector<uint8_t>(cfg.begin(), cfg.begin() + 2200));
  // A path into an account folder with no file gives kFailNoFile.
  EXPECT_EQ(sync_cfgPut(ch_, ".\\account\\nobody\\config.cfg"), kFailNoFile);
}

// ---- Channel, keep-alive and limits -----------------------------------------------------

TEST_F(ChannelTest, KeepAliveNeverFallsInsideARequest) {
  SyncTiming timing = sync_timing();
  // A 1 ms interval keeps keep-alives due throughout the 1 MiB upload.
  timing.keepalive_ms = 1;  // many keep-alives queue on the lock while the body goes out
  set_sync_timing(timing);
  const wire::Stamp picture = object_stamp(store::kKindPicture);
  const std::vector<uint8_t> jpeg = pattern(1 << 20, 3);
  put_object(picture, jpeg);
  std::vector<uint8_t> body;
  int keepalives = 0;
  FakePeer peer([&](PeerConn& c) {
    seen_.code = c.code();
    wire::RequestHeader h{};
    c.read(&h, sizeof h);
    body.resize(h.length);
    c.read(body.data(), body.size());
    keepalives = c.keepalives();
    // The peer reads header and body back to back, so a keep-alive code inside the body would
    // corrupt body and fail the comparison.
    if (c.get<uint16_t>() == wire::cmd::sync_keepAlive) ++keepalives;  // one after the body
  });
  connect(peer);
  ASSERT_EQ(start_keepalive(ch_), 0);
  EXPECT_EQ(sync_bufPut(ch_, picture), 0);
  EXPECT_TRUE(peer.wait_finished(1));
  EXPECT_EQ(seen_.code, wire::cmd::sync_bufPut);
  EXPECT_EQ(body, jpeg);
  EXPECT_GE(keepalives, 1);
}

TEST_F(ChannelTest, KeepAliveOfAClosedChannelNeverTouchesALaterOne) {
  std::atomic<int> first_keepalives{0};
  FakePeer peer([&](PeerConn& c) {
    int n = 0;
    while (n < 2 && c.ok()) n += c.get<uint16_t>() == wire::cmd::sync_keepAlive;
    first_keepalives = n;
    c.client_closed();
  });
  connect(peer);
  ASSERT_EQ(start_keepalive(ch_), 0);
  EXPECT_TRUE(wait_until([&] { return first_keepalives >= 2; }));
  lv2_close(ch_);
  EXPECT_TRUE(peer.wait_finished(1));
  EXPECT_EQ(first_keepalives, 2);
  // Waits until the old connection's keep-alive has stopped before reconnecting the same channel.
  EXPECT_TRUE(wait_until([&] { return keepalive_count(ch_) == 0; }));

  // The next connection of the same channel: its first bytes are the request.
  uint16_t first_code = 0;
  peer.set_script([&](PeerConn& c) {
    // If a stale keep-alive wrote to the new connection, these first two bytes would be its code
    // instead of hasData's.
    first_code = c.get<uint16_t>();
    wire::RequestHeader h;
    c.read(&h, sizeof h);
    c.put<uint16_t>(1);
    c.client_closed();
  });
  connect(peer);
  EXPECT_EQ(sync_hasData(ch_), 1);
  lv2_close(ch_);
  EXPECT_TRUE(peer.wait_finished(2));
  EXPECT_EQ(first_code, wire::cmd::sync_hasData);
}

TEST_F(ChannelTest, KeepAliveThatFailsClosesItsChannel) {
  // The peer reads one keep-alive and returns, ending the connection, so the next keep-alive send
  // fails.
  FakePeer peer([](PeerConn& c) { c.get<uint16_t>(); });  // one keep-alive, then it hangs up
  connect(peer);
  ASSERT_EQ(start_keepalive(ch_), 0);
  EXPECT_TRUE(peer.wait_finished(1));
  EXPECT_TRUE(wait_until([&] { return !ch_.is_open(); }));
  EXPECT_GE(ch_.fd.load(), 0);  // the owner closes the socket it may be reading from ...
  EXPECT_EQ(sync_keepAlive(ch_), kFailSend);
  EXPECT_EQ(ch_.fd.load(), -1);  // ... at its next request
  EXPECT_EQ(sync_hasData(ch_), -1);
  EXPECT_EQ(peer.accepted(), 1);
}

TEST_F(ChannelTest, ConnectFailuresAndTheReceiveLimit) {
  EXPECT_EQ(lv2_connect_to(ch_, "127.0.0.1", closed_port()), kLv2Unreachable);
  EXPECT_EQ(lv2_connect_to(ch_, "not.an.address", 1), kLv2Unreachable);
  // The sign-in record has no lv2 address yet, so connecting by record fails like an unreachable
  // host.
  EXPECT_EQ(lv2_connect(ch_), kLv2Unreachable);  // no lv2 address in the sign-in record yet
  EXPECT_FALSE(ch_.is_open());

  SyncTiming timing = sync_timing();
  timing.receive_ms = 100;
  set_sync_timing(timing);
  // The peer holds the connection for 3000 without replying. Failing in under 2000 ms shows the
  // 100 ms receive limit ended the wait.
  FakePeer silent([](PeerConn& c) { c.client_closed(3000); });
  connect(silent);
  const double start = platform::precise_ms();
  EXPECT_EQ(sync_hasData(ch_), -1);
  EXPECT_LT(platform::precise_ms() - start, 2000.0);
  EXPECT_FALSE(ch_.is_open());
}

TEST_F(ChannelTest, ConnectTakesTheSignInRecordsAddressAndCredentials) {
  Request seen;
  FakePeer peer(serve(&seen, 32, Bytes().put<uint16_t>(1).b));
  point_service(closed_port(), peer.port());
  ASSERT_EQ(adopt_server_block(server_block("127.0.0.1", 1, 1, 0)), 1);
  // These credentials, 31 and 41, differ from the fixture's 7 and 99, so offsets 8 and 12 show
  // lv2_connect took them from the sign-in record.
  set_signin_account(kSignedInOnline, 31, 41, "a@b.cn", "pw");
  ASSERT_EQ(lv2_connect(ch_), 0);
  EXPECT_EQ(sync_hasData(ch_), 1);
  lv2_close(ch_);
  EXPECT_TRUE(peer.wait_finished(1));
  EXPECT_EQ(seen.at<int32_t>(8), 31);
  EXPECT_EQ(seen.at<int32_t>(12), 41);
}

TEST(ByteStream, MovesLargeBuffersAndFailsOnCloseOrNoSocket) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  // 22305 bytes sent with wire::kPieceSize as the piece size. The writer runs on its own thread so
  // sending and receiving overlap, whatever the socket buffer size.
  const std::vector<uint8_t> data = pattern(10000 + 4096 * 3 + 17, 4);
  std::thread writer([&] {
    EXPECT_EQ(platform::send_all(fds[0], data.data(), data.size(), wire::kPieceSize), 0);
  });
  std::vector<uint8_t> got(data.size());
  EXPECT_EQ(recv_exact(fds[1], got.data(), got.size()), 0);
  writer.join();
  EXPECT_EQ(got, data);
  ::close(fds[0]);
  uint8_t one;
  // With the other end closed, recv_exact sees end of stream and fails. A send on that socket
  // fails too.
  EXPECT_EQ(recv_exact(fds[1], &one, 1), -1);
  EXPECT_EQ(platform::send_all(fds[1], &one, 1), platform::kIoFailed);
  ::close(fds[1]);
  // fd -1 fails both calls.
  EXPECT_EQ(platform::send_all(-1, &one, 1), platform::kIoFailed);
  EXPECT_EQ(recv_exact(-1, &one, 1), -1);
}

}  // namespace
}  // namespace wf::sync::testing
