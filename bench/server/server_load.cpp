// Load and integrity of the sync server, through the program's own sync client.
//
// 200 simulated machines over 50 accounts sign in (first tier hello, acc_login) and run a
// bounded number of rounds: make a few edits (move and timeline-check records with stamps
// that name the machine), then sync as the sync run does (sync_timeGet, the log, confer,
// records, confirm), with the keep-alive running. Every change whose confirm the server
// proved (a reply after it) goes into a ledger. After the rounds every machine updates once
// more, and an auditor checks that each machine holds every other machine's committed changes
// of its account, never its own back, and nothing of another account.
// Then the whole-store transfers: a full upload of 2,000 cases and a first download of them.
// Against the server program (SQLite in a temp folder, and PostgreSQL in a throwaway cluster),
// in plain TCP and through TLS (a certificate made for the run, the client pinned to it); the
// figures of both transports are printed side by side at the end, with their ratio.
//
// Beside each SQLite run, the same disk's limit: raw SQLite transactions of a commit's size
// (a commit row of records and the account row, in WAL, the log flushed after each), one
// writer with its statements prepared once.
//
// Goals: 0 lost or foreign records; p99 under 50 ms for requests other than whole-store
// transfers; a 2,000-case full upload and a 2,000-case first download each under 3 s;
// server commits at 0.3 of the raw SQLite transactions or more.
//
// Usage: server_load [--backend sqlite|pg|both] [--machines N] [--accounts N] [--rounds N]
//                    [--cases N] [--think-ms MEAN] [--idle N]   (mean pause between a machine's
//                    syncs; idle keep-alive connections held at the end)
//                    [--part load|hostile|all] [--hostile N]   (the hostile part: N connections
//                    of each kind that never sign in; goal: 1,000 hold under 64 MB)
//                    [--server PATH]   (another build of the server program, to compare)
//                    [--transport plain|tls|both]
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/io.h"
#include "platform/tls_link.h"
#include "server/pg_cluster.h"
#include "server/tls_identity.h"
#include "store/records.h"
#include "sync/client.h"
#include "sync/frame.h"
#include "sync/net.h"

namespace {

using namespace wf;
using wire::ChangeRecord;
using wire::Stamp;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// ---- The disk's limit: raw SQLite transactions ----

// Transactions per second that one writer gets from SQLite in `dir` for `seconds`: each inserts
// a commit row of three change records and updates an account row, in WAL, and flushes the
// log to the disk before the next (what a durable commit waits for).
double raw_sqlite_rate(const std::string& dir, double seconds) {
  std::string path = dir + "/raw.db";
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return 0;
  sqlite3_exec(db,
               "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
               "CREATE TABLE accounts(id INTEGER PRIMARY KEY, last_seq INTEGER, last_time INTEGER,"
               " last_stamp BLOB);"
               "CREATE TABLE commits(account INTEGER, seq INTEGER, time INTEGER, stamp BLOB,"
               " records BLOB, PRIMARY KEY(account, seq));"
               "INSERT INTO accounts(id, last_seq, last_time) VALUES(1, 0, 0);",
               nullptr, nullptr, nullptr);
  int wal = ::open((path + "-wal").c_str(), O_RDONLY | O_CLOEXEC);
  sqlite3_stmt *begin, *insert, *update, *commit;
  sqlite3_prepare_v2(db, "BEGIN IMMEDIATE", -1, &begin, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO commits VALUES(1, ?1, ?1, ?2, ?3)", -1, &insert, nullptr);
  sqlite3_prepare_v2(db, "UPDATE accounts SET last_seq = ?1, last_time = ?1, last_stamp = ?2"
                     " WHERE id = 1", -1, &update, nullptr);
  sqlite3_prepare_v2(db, "COMMIT", -1, &commit, nullptr);
  std::string stamp(16, 's'), records(3 * 128, 'r');
  long n = 0;
  auto t0 = Clock::now();
  while (ms_since(t0) < seconds * 1000) {
    ++n;
    sqlite3_step(begin);
    sqlite3_reset(begin);
    sqlite3_bind_int64(insert, 1, n);
    sqlite3_bind_blob(insert, 2, stamp.data(), 16, SQLITE_STATIC);
    sqlite3_bind_blob(insert, 3, records.data(), static_cast<int>(records.size()), SQLITE_STATIC);
    sqlite3_step(insert);
    sqlite3_reset(insert);
    sqlite3_bind_int64(update, 1, n);
    sqlite3_bind_blob(update, 2, stamp.data(), 16, SQLITE_STATIC);
    sqlite3_step(update);
    sqlite3_reset(update);
    sqlite3_step(commit);
    sqlite3_reset(commit);
    if (wal >= 0) ::fsync(wal);
  }
  double rate = static_cast<double>(n) / (ms_since(t0) / 1000);
  for (sqlite3_stmt* st : {begin, insert, update, commit}) sqlite3_finalize(st);
  if (wal >= 0) ::close(wal);
  sqlite3_close(db);
  return rate;
}

// ---- The server program ------------------------------------------------------------------------

// The server program to run: this build's, or another build's (--server PATH, to compare).
std::string g_server_bin = WF_SERVER_BIN;

struct ServerProcess {
  ServerProcess(const std::vector<std::string>& args, const std::string& port_file) {
    unlink(port_file.c_str());
    pid = fork();
    if (pid == 0) {
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(g_server_bin.c_str()));
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(g_server_bin.c_str(), argv.data());
      _exit(127);
    }
    for (int i = 0; i < 2000 && (lv1 == 0 || lv2 == 0); ++i) {
      std::ifstream f(port_file);
      std::string name;
      int port;
      while (f >> name >> port) (name == "lv1" ? lv1 : lv2) = port;
      if (lv2 == 0) usleep(5000);
    }
  }
  ~ServerProcess() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  // CPU seconds used so far (user + system).
  double cpu_seconds() const {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(f, line);
    size_t close = line.rfind(')');
    std::vector<std::string> fields;
    std::string field;
    for (size_t i = close + 2; i <= line.size(); ++i) {
      if (i == line.size() || line[i] == ' ') {
        fields.push_back(field);
        field.clear();
      } else {
        field += line[i];
      }
    }
    // fields[0] is the state (field 3); utime and stime are fields 14 and 15.
    return (std::stod(fields[11]) + std::stod(fields[12])) /
           static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  long status_kib(const char* key) const {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
      if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
    return 0;
  }
  pid_t pid = -1;
  int lv1 = 0, lv2 = 0;
};

// ---- Machines
// -------------------------------------------------------------------------------------

// A change's identity in the ledger: the machine that made it and its serial.
using ChangeId = std::pair<int, int>;

// Stamps name their machine: month and day encode the machine index.
Stamp machine_stamp(int machine, int serial) {
  Stamp s{};
  s.kind = store::kKindCase;
  s.serial = static_cast<uint16_t>(serial);
  s.year = 2026;
  s.month = static_cast<uint8_t>(1 + machine % 12);
  s.day = static_cast<uint8_t>(1 + machine / 12);
  s.hour = 9;
  s.minute = 41;
  s.second = 7;
  return s;
}
int machine_of(const Stamp& s) { return (s.day - 1) * 12 + (s.month - 1); }

struct Latencies {
  std::vector<double> ms;
  std::map<std::string, std::vector<double>> by_kind;
  void add(Clock::time_point t, const char* kind = "other") {
    double v = ms_since(t);
    ms.push_back(v);
    by_kind[kind].push_back(v);
  }
};

struct Machine {
  int index = 0, account = 0;
  std::unique_ptr<sync::Channel> ch = std::make_unique<sync::Channel>();
  Stamp L{};
  std::vector<ChangeRecord> journal;
  std::set<ChangeId> received;
  int serial = 1;
  int refused = 0, failures = 0, commits = 0;
  Latencies lat;
};

struct AccountInfo {
  int32_t id = 0, key = 0;
  std::string email;
};

struct Shared {
  int lv1 = 0, lv2 = 0;
  std::vector<AccountInfo> accounts;
  std::mutex ledger_mutex;
  std::map<int, std::set<ChangeId>> committed;  // by account
};

bool connect(Machine& m, Shared& s) {
  const AccountInfo& a = s.accounts[static_cast<size_t>(m.account)];
  m.ch->user_id = a.id;
  m.ch->user_key = a.key;
  auto t = Clock::now();
  if (sync::lv2_connect_to(*m.ch, "127.0.0.1", s.lv2) != 0) return false;
  m.lat.add(t, "connect");
  sync::start_keepalive(*m.ch);
  return true;
}

// The update of the sync run: the log after L, applied (here: recorded).
bool update(Machine& m) {
  Stamp q{};
  auto t = Clock::now();
  if (sync::sync_timeGet(*m.ch, &q) != 0) return false;
  m.lat.add(t, "sync_timeGet");
  if (wire::is_no_sync_time(q) || wire::not_earlier(m.L, q)) return true;
  Stamp p = m.L;
  for (int pass = 0; pass < 100 && !wire::not_earlier(p, q); ++pass) {
    std::vector<ChangeRecord> batch;
    t = Clock::now();
    long n = sync::get_first_log(*m.ch, &p, &batch);
    if (n < 0) return false;
    m.lat.add(t, "get_first_log");
    for (;;) {
      for (const ChangeRecord& r : batch) m.received.insert({machine_of(r.stamp), r.stamp.serial});
      m.L = p;
      batch.clear();
      t = Clock::now();
      n = sync::get_next_log(*m.ch, &p, &batch);
      if (n < 0) return false;
      m.lat.add(t, "get_next_log");
      if (n == 0) break;
    }
  }
  return true;
}

// One sync run with the current journal.
void sync_run(Machine& m, Shared& s) {
  if (!m.ch->is_open() && !connect(m, s)) {
    ++m.failures;
    return;
  }
  if (!update(m)) {
    ++m.failures;
    return;
  }
  if (m.journal.empty()) return;
  Stamp t = sync::clock_stamp();
  auto t0 = Clock::now();
  if (sync::sync_timeConfer(*m.ch, &t) != 0) {
    ++m.refused;  // another machine committed first: the next run updates first
    return;
  }
  m.lat.add(t0, "sync_timeConfer");
  for (const ChangeRecord& r : m.journal) {
    t0 = Clock::now();
    int rc = r.op == store::kOpTimelineCheck ? sync::sync_timelineCheck(*m.ch, r)
                                             : sync::sync_commit2(*m.ch, r);
    if (rc != 0) {
      ++m.failures;
      return;
    }
    m.lat.add(t0, "record send");
  }
  if (sync::sync_timeConfirm(*m.ch, t) != 0) {
    ++m.failures;
    return;
  }
  t0 = Clock::now();
  if (sync::sync_hasData(*m.ch) < 0) {  // the reply proves the confirm was taken
    ++m.failures;
    return;
  }
  m.lat.add(t0, "sync_hasData after confirm");
  {
    std::lock_guard lock(s.ledger_mutex);
    for (const ChangeRecord& r : m.journal)
      s.committed[m.account].insert({m.index, r.stamp.serial});
  }
  m.journal.clear();
  m.L = t;
  ++m.commits;
}

int g_think_ms = 250;  // mean pause between a machine's sync runs

void machine_main(Machine& m, Shared& s, int rounds) {
  std::mt19937 rng(static_cast<unsigned>(m.index * 7919 + 1));
  // Sign in: the first tier's hello, then acc_login on the channel.
  wire::ClientInfo info = sync::client_info();
  std::strncpy(info.email, s.accounts[static_cast<size_t>(m.account)].email.c_str(),
               sizeof info.email - 1);
  sync::HelloReply hello{};
  auto t = Clock::now();
  if (sync::lv1_exchange("127.0.0.1", s.lv1, info, &hello) == 0) m.lat.add(t, "lv1_hello");
  if (!connect(m, s)) return;
  wire::AccountBlock b{};
  b.user_id = -1;
  std::strcpy(b.email, s.accounts[static_cast<size_t>(m.account)].email.c_str());
  std::strcpy(b.password, "secret");
  t = Clock::now();
  if (sync::acc_login(*m.ch, &b) != 0 || b.result != wire::kAccOk) {
    ++m.failures;
    return;
  }
  m.lat.add(t, "acc_login");
  for (int round = 0; round < rounds; ++round) {
    int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits; ++e) {
      ChangeRecord r{};
      r.op = (rng() % 4 == 0) ? store::kOpTimelineCheck : store::kOpMove;
      r.cls = store::kClassCase;
      r.stamp = machine_stamp(m.index, m.serial++);
      int32_t x = static_cast<int32_t>(rng() % 1000), y = static_cast<int32_t>(rng() % 1000);
      std::memcpy(r.data, &x, 4);
      std::memcpy(r.data + 4, &y, 4);
      m.journal.push_back(r);
    }
    sync_run(m, s);
    // The user works between syncs (uniform 0 to twice the mean).
    usleep(static_cast<useconds_t>(rng() % static_cast<unsigned>(2 * g_think_ms * 1000 + 1)));
  }
}

double percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  size_t k = static_cast<size_t>(p * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
  return v[k];
}

// ---- Whole-store transfers
// ------------------------------------------------------------------------

// The figures of one run, for the side-by-side table of the transports.
struct Summary {
  bool ran = false;
  double wall_s = 0, requests_per_s = 0, commits_per_s = 0, p50 = 0, p99 = 0, cpu_percent = 0;
  double upload_ms = 0, download_ms = 0;
  long rss_peak_kib = 0, lost = 0, foreign = 0, failures = 0;
};

void transfers(Shared& s, const AccountInfo& a, int cases, Summary* out) {
  sync::Channel up;
  up.user_id = a.id;
  up.user_key = a.key;
  if (sync::lv2_connect_to(up, "127.0.0.1", s.lv2) != 0) return;
  std::vector<uint8_t> rec(store::kCaseRecordSize, 0);
  auto t = Clock::now();
  int failed = 0;
  for (int i = 0; i < cases; ++i) {
    std::snprintf(reinterpret_cast<char*>(rec.data()) + store::kCaseText, 200,
                  "case %d: a note with some text that a user typed, and a little more of it", i);
    Stamp st = machine_stamp(199, i + 1);
    st.hour = 20;
    failed += sync::sync_filePut(up, st, rec.data(), rec.size()) != 0;
  }
  std::vector<uint8_t> root(store::kRootRecordSize, 0), troot(store::kTimelineRootSize, 0);
  failed += sync::sync_rootPut(up, root.data(), troot.data()) != 0;
  failed += sync::sync_hasData(up) != 1;  // the reply: every put before it is stored
  double upload_ms = ms_since(t);

  sync::Channel down;
  down.user_id = a.id;
  down.user_key = a.key;
  if (sync::lv2_connect_to(down, "127.0.0.1", s.lv2) != 0) return;
  t = Clock::now();
  failed += sync::sync_rootGet(down, root.data(), troot.data()) != 0;
  std::vector<uint8_t> got;
  for (int i = 0; i < cases; ++i) {
    Stamp st = machine_stamp(199, i + 1);
    st.hour = 20;
    failed += sync::sync_fileGet(down, st, &got) != static_cast<long>(store::kCaseRecordSize);
  }
  double download_ms = ms_since(t);
  std::printf("  full upload of %d cases:    %7.0f ms (goal < 3000 ms)\n", cases, upload_ms);
  std::printf("  first download of %d cases: %7.0f ms (goal < 3000 ms)\n", cases, download_ms);
  std::printf("  transfer failures: %d\n", failed);
  out->upload_ms = upload_ms;
  out->download_ms = download_ms;
  out->failures += failed;
}

// ---- Idle connections
// ------------------------------------------------------------------------------

int g_idle = 2000;  // idle keep-alive connections held at the end

// Holds n signed channels that only send keep-alives, and reports what they cost the server.
void idle_connections(Shared& s, const ServerProcess& server, int n) {
  const AccountInfo& a = s.accounts.front();
  long before = server.status_kib("VmRSS:");
  std::vector<int> fds;
  uint32_t address = 0;
  sync::parse_ipv4("127.0.0.1", &address);
  for (int i = 0; i < n; ++i) {
    int fd = sync::connect_ipv4(address, s.lv2);
    if (fd < 0) break;
    wire::RequestHeader h{};
    h.user_id = a.id;
    h.user_key = a.key;
    uint16_t code = wire::cmd::sync_hasData;
    uint16_t reply = 0;
    if (platform::send_all(fd, &code, 2) != 0 || platform::send_all(fd, &h, sizeof h) != 0 ||
        sync::recv_exact(fd, &reply, 2) != 0) {
      close(fd);
      break;
    }
    fds.push_back(fd);
  }
  // One keep-alive round on every one of them, as their sync threads would send.
  auto t = Clock::now();
  uint16_t keep = wire::cmd::sync_keepAlive;
  for (int fd : fds) platform::send_all(fd, &keep, 2);
  usleep(200000);
  long after = server.status_kib("VmRSS:");
  std::printf(
      "  %zu idle signed connections: server RSS +%ld KiB (%.1f KiB each), keep-alive round %.0f "
      "ms\n",
      fds.size(), after - before,
      fds.empty() ? 0.0 : static_cast<double>(after - before) / static_cast<double>(fds.size()),
      ms_since(t) - 200.0);
  for (int fd : fds) close(fd);
}

// ---- Hostile connections before sign-in
// -----------------------------------------------------------

int g_hostile = 1000;  // connections of each hostile kind

// Open descriptors of the server process (its sockets, plus a few files).
int open_fds(const ServerProcess& server) {
  int n = 0;
  std::error_code ec;
  for (auto it =
           std::filesystem::directory_iterator("/proc/" + std::to_string(server.pid) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

// Waits (bounded) until the server's descriptor count has stayed the same for 300 ms.
int settled_fds(const ServerProcess& server) {
  int last = -1, same = 0;
  for (int i = 0; i < 200 && same < 6; ++i) {
    int now = open_fds(server);
    same = now == last ? same + 1 : 0;
    last = now;
    usleep(50000);
  }
  return last;
}

// n connections of each kind that never sign in: a header announcing a 32 MiB picture with a
// wrong key, the same header cut one byte short, a sign-in trickled one byte at a time. Reports
// what each kind holds in the server while all n are open (goal: 1,000 under 64 MB).
void hostile_connections(const ServerProcess& server, int lv2, int n) {
  uint32_t address = 0;
  sync::parse_ipv4("127.0.0.1", &address);
  int32_t id = 0, key = 0;
  {
    sync::Channel ch;
    if (sync::lv2_connect_to(ch, "127.0.0.1", lv2) != 0) return;
    wire::AccountBlock b{};
    b.user_id = -1;
    std::strcpy(b.email, "victim@bench.cn");
    std::strcpy(b.password, "secret");
    if (sync::acc_register(ch, &b) != 0 || b.result != wire::kAccOk) return;
    id = b.user_id;
    key = b.user_key;
  }
  auto header = [&](int32_t k) {
    std::string out(2 + sizeof(wire::RequestHeader), '\0');
    uint16_t code = wire::cmd::sync_bufPut;
    wire::RequestHeader h{};
    h.length = 32u << 20;
    h.user_id = id;
    h.user_key = k;
    h.stamp.kind = store::kKindPicture;
    h.stamp.year = 2026;
    h.stamp.month = 5;
    h.stamp.day = 3;
    std::memcpy(out.data(), &code, 2);
    std::memcpy(out.data() + 2, &h, sizeof h);
    return out;
  };
  const std::string announce = header(key ^ 0x5A5A);
  std::string login(2 + sizeof(wire::AccountBlock), '\0');
  login[0] = static_cast<char>(wire::cmd::acc_login & 0xFF);
  login[1] = static_cast<char>(wire::cmd::acc_login >> 8);
  struct Kind {
    const char* what;
    std::string bytes;
  };
  const Kind kinds[] = {
      {"header announcing 32 MiB, wrong key", announce},
      {"the same header cut one byte short", announce.substr(0, announce.size() - 1)},
      {"a sign-in trickled, 1 byte sent", login.substr(0, 1)},
  };
  std::printf("  hostile connections before sign-in, %d of each kind:\n", n);
  for (const Kind& k : kinds) {
    int base = settled_fds(server);
    long before = server.status_kib("VmRSS:");
    std::vector<int> fds;
    for (int i = 0; i < n; ++i) {
      int fd = sync::connect_ipv4(address, lv2);
      if (fd < 0) break;
      platform::send_all(fd, k.bytes.data(), k.bytes.size());
      fds.push_back(fd);
    }
    int held = settled_fds(server) - base;
    long after = server.status_kib("VmRSS:");
    std::printf(
        "    %-38s held open %4d, server RSS %+6ld KiB (peak so far %ld KiB; goal < 64 MB)\n",
        k.what, held, after - before, server.status_kib("VmHWM:"));
    for (int fd : fds) close(fd);
  }
}

// ---- One backend
// ----------------------------------------------------------------------------------

// Points the client at the server: plain, or TLS pinned to the certificate.
void point_client(int lv1, int lv2, bool tls, const std::string& pin) {
  sync::ServiceAddress a{};
  std::snprintf(a.host, sizeof a.host, "127.0.0.1");
  a.lv1_port = lv1;
  a.lv2_port = lv2;
  a.tls = tls;
  a.tls_pin = pin;
  sync::set_service_address(a);
}

Summary run_backend(const char* name, bool tls, int machines, int accounts, int rounds, int cases) {
  Summary out;
  char tmpl[] = "/tmp/wfload.XXXXXX";
  std::string dir = mkdtemp(tmpl);
  std::unique_ptr<server::PgCluster> cluster;
  std::vector<std::string> args = {"--bind",
                                   "127.0.0.1",
                                   "--lv1-port",
                                   "0",
                                   "--lv2-port",
                                   "0",
                                   "--port-file",
                                   dir + "/ports",
                                   "--quiet",
                                   "--fast-hash",
                                   "--max-connections-per-address",
                                   "100000"};
  std::string pin;
  if (tls) {
    std::string cert, key, error;
    if (server::make_certificate(server::CertificateRequest{}, &cert, &key, &error) != 0) {
      std::printf("%s: %s\n", name, error.c_str());
      return out;
    }
    std::ofstream(dir + "/cert.pem") << cert;
    std::ofstream(dir + "/key.pem") << key;
    pin = platform::certificate_fingerprint_pem(cert);
    args.insert(args.end(), {"--tls-cert", dir + "/cert.pem", "--tls-key", dir + "/key.pem"});
  } else {
    args.push_back("--plain");
  }
  if (std::strcmp(name, "postgresql") == 0) {
    cluster = std::make_unique<server::PgCluster>(/*durable=*/true);
    if (!cluster->ok()) {
      std::printf("%s: the throwaway cluster did not start; skipped\n", name);
      return out;
    }
    args.insert(args.end(), {"--pg", cluster->new_database(), "--pg-pool", "16"});
  } else {
    args.insert(args.end(), {"--data", dir + "/data"});
  }
  {
    ServerProcess server(args, dir + "/ports");
    if (server.lv2 == 0) {
      std::printf("%s: the server did not start\n", name);
      return out;
    }
    point_client(server.lv1, server.lv2, tls, pin);
    Shared s;
    s.lv1 = server.lv1;
    s.lv2 = server.lv2;
    for (int a = 0; a < accounts + 1; ++a) {
      sync::Channel ch;
      if (sync::lv2_connect_to(ch, "127.0.0.1", s.lv2) != 0) return out;
      wire::AccountBlock b{};
      b.user_id = -1;
      std::snprintf(b.email, sizeof b.email, "load%d@bench.cn", a);
      std::strcpy(b.password, "secret");
      if (sync::acc_register(ch, &b) != 0 || b.result != wire::kAccOk) return out;
      s.accounts.push_back({b.user_id, b.user_key, b.email});
    }
    std::vector<Machine> ms(static_cast<size_t>(machines));
    for (int i = 0; i < machines; ++i) {
      ms[static_cast<size_t>(i)].index = i;
      ms[static_cast<size_t>(i)].account = i % accounts;
    }
    double cpu0 = server.cpu_seconds();
    auto t0 = Clock::now();
    std::vector<std::thread> threads;
    for (Machine& m : ms) threads.emplace_back([&m, &s, rounds] { machine_main(m, s, rounds); });
    for (std::thread& t : threads) t.join();
    // Last round: every machine brings itself up to date once more.
    threads.clear();
    for (Machine& m : ms)
      threads.emplace_back([&m, &s] {
        if (!m.ch->is_open()) connect(m, s);
        if (!update(m)) ++m.failures;
      });
    for (std::thread& t : threads) t.join();
    double wall = ms_since(t0) / 1000.0;
    double cpu = server.cpu_seconds() - cpu0;

    // Audit.
    long lost = 0, foreign = 0, own_back = 0, committed = 0;
    for (const Machine& m : ms) {
      for (const ChangeId& c : m.received) {
        if (c.first < 0 || c.first >= machines || c.first % accounts != m.account) ++foreign;
        if (c.first == m.index) ++own_back;
      }
      for (const ChangeId& c : s.committed[m.account])
        if (c.first != m.index && !m.received.count(c)) ++lost;
    }
    for (auto& [a, set] : s.committed) committed += static_cast<long>(set.size());
    std::vector<double> all;
    long commits = 0, refused = 0, failures = 0;
    for (Machine& m : ms) {
      all.insert(all.end(), m.lat.ms.begin(), m.lat.ms.end());
      commits += m.commits;
      refused += m.refused;
      failures += m.failures;
    }
    std::printf("%s, %s: %d machines over %d accounts, %d rounds each (mean pause %d ms), %.1f s\n",
                name, tls ? "TLS" : "plain TCP", machines, accounts, rounds, g_think_ms, wall);
    std::printf("  requests: %zu (%.0f/s), commits: %ld (%.1f/s), records committed: %ld\n",
                all.size(), static_cast<double>(all.size()) / wall, commits,
                static_cast<double>(commits) / wall, committed);
    if (std::strcmp(name, "sqlite") == 0) {
      double raw = raw_sqlite_rate(dir, 2.0);
      std::printf("  raw SQLite transactions on the same disk: %.0f/s; server commits %.2f of it"
                  " (goal 0.3 or more)\n",
                  raw, static_cast<double>(commits) / wall / raw);
    }
    std::printf(
        "  refused confers (another machine committed first, retried next run): %ld; failures: "
        "%ld\n",
        refused, failures);
    double p50 = percentile(all, 0.50), p99 = percentile(all, 0.99);
    std::printf("  latency p50 %.2f ms, p99 %.2f ms (goal p99 < 50 ms)\n", p50, p99);
    std::map<std::string, std::vector<double>> kinds;
    for (Machine& m : ms)
      for (auto& [k, v] : m.lat.by_kind) kinds[k].insert(kinds[k].end(), v.begin(), v.end());
    for (auto& [k, v] : kinds)
      std::printf("    %-28s n %6zu  p50 %7.2f ms  p99 %7.2f ms\n", k.c_str(), v.size(),
                  percentile(v, 0.5), percentile(v, 0.99));
    std::printf(
        "  audit: lost %ld, foreign %ld, own changes served back %ld (goal 0 lost, 0 foreign)\n",
        lost, foreign, own_back);
    std::printf("  server: RSS %ld KiB (peak %ld KiB), CPU %.1f s = %.0f%% of one core\n",
                server.status_kib("VmRSS:"), server.status_kib("VmHWM:"), cpu, 100.0 * cpu / wall);
    out.ran = true;
    out.wall_s = wall;
    out.requests_per_s = static_cast<double>(all.size()) / wall;
    out.commits_per_s = static_cast<double>(commits) / wall;
    out.p50 = p50;
    out.p99 = p99;
    out.cpu_percent = 100.0 * cpu / wall;
    out.lost = lost;
    out.foreign = foreign;
    out.failures = failures;
    transfers(s, s.accounts.back(), cases, &out);
    out.rss_peak_kib = server.status_kib("VmHWM:");
    std::printf("  server after transfers: RSS %ld KiB (peak %ld KiB)\n",
                server.status_kib("VmRSS:"), server.status_kib("VmHWM:"));
    // The idle part speaks the keep-alive bytes itself: plain TCP only.
    if (!tls) idle_connections(s, server, g_idle);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return out;
}

// The figures of both transports side by side, with TLS over plain.
void print_side_by_side(const char* name, const Summary& plain, const Summary& tls) {
  if (!plain.ran || !tls.ran) return;
  std::printf("%s: plain TCP and TLS side by side\n", name);
  std::printf("  %-30s %12s %12s %8s\n", "", "plain", "TLS", "TLS/plain");
  auto row = [](const char* what, double p, double t, const char* unit) {
    std::printf("  %-30s %9.2f %-2s %9.2f %-2s %8.2f\n", what, p, unit, t, unit,
                p > 0 ? t / p : 0.0);
  };
  row("requests per second", plain.requests_per_s, tls.requests_per_s, "");
  row("commits per second", plain.commits_per_s, tls.commits_per_s, "");
  row("latency p50", plain.p50, tls.p50, "ms");
  row("latency p99 (goal < 50 ms)", plain.p99, tls.p99, "ms");
  row("server CPU, % of one core", plain.cpu_percent, tls.cpu_percent, "");
  row("full upload (goal < 3000 ms)", plain.upload_ms, tls.upload_ms, "ms");
  row("first download (goal < 3000 ms)", plain.download_ms, tls.download_ms, "ms");
  row("server peak RSS, MiB", static_cast<double>(plain.rss_peak_kib) / 1024.0,
      static_cast<double>(tls.rss_peak_kib) / 1024.0, "");
  std::printf("  %-30s %12ld %12ld\n", "lost / foreign / failures",
              plain.lost + plain.foreign + plain.failures, tls.lost + tls.foreign + tls.failures);
}

// The hostile part alone, against a server with its default limits but for the connections
// per address (every bench connection comes from 127.0.0.1).
void run_hostile(int n) {
  char tmpl[] = "/tmp/wfhostile.XXXXXX";
  std::string dir = mkdtemp(tmpl);
  {
    ServerProcess server({"--bind", "127.0.0.1", "--lv1-port", "0", "--lv2-port", "0",
                          "--port-file", dir + "/ports", "--quiet", "--fast-hash", "--plain",
                          "--max-connections-per-address", "100000", "--data", dir + "/data"},
                         dir + "/ports");
    if (server.lv2 == 0) {
      std::printf("hostile: the server did not start\n");
      return;
    }
    std::printf("hostile (sqlite): server RSS at start %ld KiB\n", server.status_kib("VmRSS:"));
    hostile_connections(server, server.lv2, n);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace

int main(int argc, char** argv) {
  std::string backend = "both";
  int machines = 200, accounts = 50, rounds = 10, cases = 2000;
  std::string part = "all";        // load, hostile or all
  std::string transport = "both";  // plain, tls or both
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--backend") backend = argv[i + 1];
    if (a == "--machines") machines = std::atoi(argv[i + 1]);
    if (a == "--accounts") accounts = std::atoi(argv[i + 1]);
    if (a == "--rounds") rounds = std::atoi(argv[i + 1]);
    if (a == "--cases") cases = std::atoi(argv[i + 1]);
    if (a == "--think-ms") g_think_ms = std::atoi(argv[i + 1]);
    if (a == "--idle") g_idle = std::atoi(argv[i + 1]);
    if (a == "--hostile") g_hostile = std::atoi(argv[i + 1]);
    if (a == "--part") part = argv[i + 1];
    if (a == "--server") g_server_bin = argv[i + 1];
    if (a == "--transport") transport = argv[i + 1];
  }
  if (machines > 336 || accounts < 1) {
    std::fprintf(stderr, "at most 336 machines, at least one account\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  struct rlimit files {};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  sync::SyncTiming timing;
  timing.receive_ms = 30000;
  sync::set_sync_timing(timing);
  sync::fill_client_info(false);
  if (part != "hostile") {
    auto run = [&](const char* name) {
      Summary plain, tls;
      if (transport != "tls") plain = run_backend(name, false, machines, accounts, rounds, cases);
      if (transport != "plain") tls = run_backend(name, true, machines, accounts, rounds, cases);
      print_side_by_side(name, plain, tls);
    };
    if (backend == "sqlite" || backend == "both") run("sqlite");
    if ((backend == "pg" || backend == "both") && server::PgCluster::installed()) run("postgresql");
  }
  if (part != "load") run_hostile(g_hostile);
  return 0;
}
