// Fuzz target of the server's request reader and request handling: arbitrary bytes as one
// connection's stream (the first byte picks the tier) against a store in memory that holds
// one account (id 1, key 0x01020304), so signed requests reach the commit and log code.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "server/request.h"
#include "server/service.h"
#include "server/storage.h"

using namespace wf::server;

namespace {

Service& service() {
  static std::unique_ptr<Store> store = [] {
    std::string error;
    auto s = open_memory_store(&error);
    auto tx = s->begin(Access::kDurable);
    int32_t id = 0;
    tx->insert_account(std::string("fuzz@b.cn"), std::string("$argon2id$none"), 0x01020304, &id);
    tx->commit();
    return s;
  }();
  static Service svc(*store, [] {
    ServerConfig c;
    c.quiet = true;
    c.fast_password_hash = true;
    c.limits.picture_max = 1 << 20;
    return c;
  }());
  return svc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool first_tier = data[0] & 1;
  ++data;
  --size;
  size_t at = 0;
  if (first_tier) {
    while (at < size) {
      Lv1Request r;
      size_t used = 0, need = 0;
      if (read_lv1_request(data + at, size - at, &r, &used, &need) != Parse::kComplete) break;
      at += used;
      if (r.code != wf::wire::cmd::upd_keepAlive)
        (void)(r.code == wf::wire::cmd::lv1_hello ? service().hello_reply(r.info, "127.0.0.1")
                                                  : service().update_reply());
    }
    return 0;
  }
  Lv2Session session(service(), "fuzz", "fuzz:1");
  while (at < size) {
    Lv2Request r;
    size_t used = 0, need = 0;
    if (read_lv2_request(data + at, size - at, service().config().limits, &r, &used, &need) !=
        Parse::kComplete)
      break;
    at += used;
    // As the network loop: the sign-in guard's gate, then the request or the refusal.
    Reply reply = session.gate(r).verdict == GateVerdict::kRefuse ? session.refusal(r)
                                                                  : session.handle(r, used);
    if (reply.close) break;
  }
  return 0;
}
