// The server program killed with SIGKILL at random moments while machines commit, 100 times
// over one data folder. After every restart: each commit whose confirm the server had taken
// (a later reply on its connection proves it) is in the log whole, with its objects; a commit
// whose confirm was sent but not proven is either whole or absent; nothing of a commit whose
// confirm was never sent is visible.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "server/image.h"
#include "store/records.h"
#include "tests/server/server_fixture.h"

namespace wf::server::test {
namespace {

using namespace wire;

// The server program on ephemeral ports; kill() is SIGKILL.
struct ServerProcess {
  ServerProcess(const std::string& data) {
    std::string ports = data + "/ports";
    unlink(ports.c_str());
    pid = fork();
    if (pid == 0) {
      execl(WF_SERVER_BIN, WF_SERVER_BIN, "--data", data.c_str(), "--bind", "127.0.0.1",
            "--lv1-port", "0", "--lv2-port", "0", "--port-file", ports.c_str(), "--quiet",
            "--fast-hash", "--plain", static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 1000 && lv2 == 0; ++i) {
      std::ifstream f(ports);
      std::string name;
      int port;
      while (f >> name >> port)
        if (name == "lv2") lv2 = port;
      if (lv2 == 0) usleep(5000);
    }
  }
  void kill() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    pid = -1;
  }
  ~ServerProcess() { kill(); }
  pid_t pid = -1;
  int lv2 = 0;
};

struct SentCommit {
  std::vector<ChangeRecord> records;
  int state = 0;  // 1 confirm sent, 2 confirm proven
};

std::string content_of(uint16_t serial) {
  return std::string(store::kCaseRecordSize, static_cast<char>('a' + serial % 26)) +
         std::to_string(serial);
}

TEST(ServerCrash, KilledDuringCommitsKeepsConfirmedCommitsWholeAndNothingElse) {
  TempDir dir;
  std::mt19937 rng(12345);
  std::vector<SentCommit> sent;
  std::mutex sent_mutex;
  uint16_t next_serial = 1;
  Credentials u;
  Stamp L{};                                      // the checker's position in the log
  std::map<std::string, size_t> by_first_serial;  // commit index by the stamp of its first record
  std::set<size_t> seen_commits;
  for (int round = 0; round < 100; ++round) {
    ServerProcess proc(dir.path);
    ASSERT_GT(proc.lv2, 0) << "round " << round;
    if (round == 0) u = register_account(proc.lv2, "crash@b.cn", "pw");

    // Check what survived the previous kill, then commit until this round's kill.
    {
      RawClient cl(proc.lv2);
      ASSERT_TRUE(cl.send(head(cmd::sync_timeGet, u.id, u.key)));
      Stamp q = cl.recv_as<Stamp>();
      ASSERT_TRUE(cl.send(head(cmd::get_first_log, u.id, u.key, L, 16)));
      int32_t n = cl.recv_as<int32_t>();
      for (;;) {
        Stamp p = cl.recv_as<Stamp>();
        std::string batch = cl.recv_string(static_cast<size_t>(n));
        if (n > 0) {
          ChangeRecord first;
          std::memcpy(&first, batch.data(), sizeof first);
          auto it = by_first_serial.find(std::to_string(first.stamp.serial));
          ASSERT_NE(it, by_first_serial.end()) << "a commit nobody confirmed is visible";
          const SentCommit& c = sent[it->second];
          ASSERT_GE(c.state, 1) << "a commit whose confirm was never sent is visible";
          ASSERT_EQ(batch.size(), c.records.size() * kChangeRecordSize) << "a commit is not whole";
          EXPECT_EQ(std::memcmp(batch.data(), c.records.data(), batch.size()), 0);
          seen_commits.insert(it->second);
          for (const ChangeRecord& r : c.records) {
            ASSERT_TRUE(cl.send(head(cmd::sync_fileGet, u.id, u.key, r.stamp)));
            std::string plain;
            ASSERT_TRUE(
                expand_body(cl.recv_string(cl.recv_as<int32_t>()), kDownloadBufferSize, &plain));
            EXPECT_EQ(plain, content_of(r.stamp.serial));
          }
        }
        L = p;
        ASSERT_TRUE(cl.send(head(cmd::get_next_log, u.id, u.key, L, 16)));
        n = cl.recv_as<int32_t>();
        if (n == 0) break;
      }
      (void)q;
      // Every proven commit so far has been seen.
      for (size_t i = 0; i < sent.size(); ++i) {
        if (sent[i].state == 2) {
          EXPECT_TRUE(seen_commits.count(i)) << "a confirmed commit was lost";
        }
      }
    }

    std::atomic<bool> stop{false};
    std::thread committer([&, seed = rng()] {
      std::mt19937 local(seed);
      RawClient cl(proc.lv2);
      Stamp mine{};
      if (!cl.send(head(cmd::sync_timeGet, u.id, u.key))) return;
      if (!cl.recv(&mine, sizeof mine)) return;
      while (!stop) {
        if (!cl.send(head(cmd::sync_timeConfer, u.id, u.key, clock_stamp_now(), 16))) return;
        Stamp t;
        if (!cl.recv(&t, sizeof t)) return;
        size_t index;
        {
          std::lock_guard lock(sent_mutex);
          SentCommit c;
          int records = 1 + static_cast<int>(local() % 4);
          for (int i = 0; i < records; ++i) {
            Stamp s = object_stamp(store::kKindCase, next_serial++);
            ChangeRecord r = change(store::kOpModify, store::kClassCase, s);
            std::string body = compressed(content_of(s.serial));
            r.content_size = static_cast<uint32_t>(body.size());
            c.records.push_back(r);
          }
          index = sent.size();
          by_first_serial[std::to_string(c.records[0].stamp.serial)] = index;
          sent.push_back(c);
        }
        for (const ChangeRecord& r : sent[index].records) {
          if (!cl.send(pair(cmd::sync_commit, u.id, u.key) + bytes_of(r) +
                       compressed(content_of(r.stamp.serial))))
            return;
        }
        {
          std::lock_guard lock(sent_mutex);
          sent[index].state = 1;
        }
        if (!cl.send(head(cmd::sync_timeConfirm, u.id, u.key, t, 16) +
                     head(cmd::sync_hasData, u.id, u.key)))
          return;
        uint16_t has;
        if (!cl.recv(&has, sizeof has)) return;
        std::lock_guard lock(sent_mutex);
        sent[index].state = 2;
      }
    });
    usleep(static_cast<useconds_t>(2000 + rng() % 30000));
    proc.kill();
    stop = true;
    committer.join();
  }
  int proven = 0;
  for (const SentCommit& c : sent) proven += c.state == 2;
  EXPECT_GT(proven, 20) << "the rounds committed too little to show anything";
}

}  // namespace
}  // namespace wf::server::test
