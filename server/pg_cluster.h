// A throwaway PostgreSQL cluster in a temp folder (initdb, pg_ctl), reached only through a
// unix socket in that folder, so no port is taken. For the tests and the load benchmark of
// the PostgreSQL backend, and for trying that backend by hand. When the process runs as root
// the cluster runs as the user "postgres".
#pragma once
#include <mutex>
#include <string>

namespace wf::server {

class PgCluster {
 public:
  // Starts it; ok() tells whether that worked. durable = false turns fsync off (quick tests).
  explicit PgCluster(bool durable = true);
  ~PgCluster();  // stops it and removes the folder
  PgCluster(const PgCluster&) = delete;
  PgCluster& operator=(const PgCluster&) = delete;
  bool ok() const { return ok_; }
  // Creates a new empty database and returns its libpq connection string.
  std::string new_database();
  // True when the PostgreSQL server programs are installed.
  static bool installed();

 private:
  std::string bin_, dir_;
  bool ok_ = false;
  std::mutex mutex_;
  int databases_ = 0;
};

}  // namespace wf::server
