// The throwaway PostgreSQL cluster: the server binaries of the installed major version under
// /usr/lib/postgresql, a data folder and socket folder under /tmp.
#include "server/pg_cluster.h"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace wf::server {
namespace {

namespace fs = std::filesystem;

std::string pg_bin_dir() {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/usr/lib/postgresql", ec)) {
    fs::path bin = e.path() / "bin";
    if (fs::exists(bin / "initdb") && fs::exists(bin / "pg_ctl")) return bin.string();
  }
  return {};
}

// Runs a PostgreSQL tool quietly, as "postgres" when running as root (PostgreSQL refuses to
// run as root).
int run_pg(const std::string& command) {
  std::string line = geteuid() == 0 ? "runuser -u postgres -- " + command : command;
  return std::system((line + " >/dev/null 2>&1").c_str());
}

}  // namespace

bool PgCluster::installed() { return !pg_bin_dir().empty(); }

PgCluster::PgCluster(bool durable) {
  bin_ = pg_bin_dir();
  if (bin_.empty()) return;
  char tmpl[] = "/tmp/wfpg.XXXXXX";
  if (!mkdtemp(tmpl)) return;
  dir_ = tmpl;
  if (geteuid() == 0) {
    struct passwd* pw = getpwnam("postgres");
    if (!pw || chown(dir_.c_str(), pw->pw_uid, pw->pw_gid) != 0) return;
  }
  if (run_pg(bin_ + "/initdb -D " + dir_ + "/db -A trust -U postgres --no-sync -E UTF8") != 0)
    return;
  ok_ = run_pg(bin_ + "/pg_ctl -D " + dir_ + "/db -w -l " + dir_ + "/log -o \"-k " + dir_ +
               " -c listen_addresses= -c max_connections=300" +
               (durable ? "" : " -c fsync=off -c full_page_writes=off") + "\" start") == 0;
}

PgCluster::~PgCluster() {
  if (dir_.empty()) return;
  run_pg(bin_ + "/pg_ctl -D " + dir_ + "/db -m immediate stop");
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::string PgCluster::new_database() {
  std::lock_guard lock(mutex_);
  std::string name = "wf" + std::to_string(++databases_);
  run_pg(bin_ + "/psql -h " + dir_ + " -U postgres -d postgres -c 'CREATE DATABASE " + name + "'");
  return "host=" + dir_ + " user=postgres dbname=" + name;
}

}  // namespace wf::server
