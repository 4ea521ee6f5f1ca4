// The stores keep each statement prepared on its connection: a kept statement reads rows
// written after its last use (its snapshot ends with each use), and on PostgreSQL a connection
// whose session was lost prepares its statements again instead of naming ones that are gone.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <filesystem>

#include "server/pg_cluster.h"
#include "server/storage.h"

namespace wf::server {
namespace {

// Writes the account kept@b.cn with traffic bytes_up (creating it the first time), then reads
// it back on a reading connection.
void write_then_read(Store& store, int64_t bytes_up, Account* read) {
  {
    auto tx = store.begin(Access::kDurable);
    ASSERT_NE(tx, nullptr);
    Account a;
    if (tx->account_by_email("kept@b.cn", &a) == 1) {
      ASSERT_EQ(tx->insert_account("kept@b.cn", "$argon2id$x", 7, &a.id), 0);
      ASSERT_EQ(tx->account_by_id(a.id, &a, true), 0);
    }
    a.bytes_up = bytes_up;
    ASSERT_EQ(tx->update_account(a), 0);
    ASSERT_EQ(tx->commit(), 0);
  }
  auto tx = store.begin(Access::kRead);
  ASSERT_NE(tx, nullptr);
  ASSERT_EQ(tx->account_by_email("kept@b.cn", read), 0);
}

TEST(StoreStatements, KeptStatementsReadLaterWrites) {
  std::string dir = std::filesystem::temp_directory_path() /
                    ("wf-kept-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::string error;
  auto store = open_sqlite_store(dir + "/server.db", &error);
  ASSERT_NE(store, nullptr) << error;
  ASSERT_EQ(store->create_schema(), 0);
  Account a;
  for (int64_t up : {10, 20, 30}) {
    write_then_read(*store, up, &a);
    EXPECT_EQ(a.bytes_up, up);
  }
  store.reset();
  std::filesystem::remove_all(dir);
}

TEST(StoreStatementsPostgres, ALostSessionPreparesAgain) {
  if (!PgCluster::installed()) GTEST_SKIP() << "no PostgreSQL server programs";
  PgCluster cluster(/*durable=*/false);
  ASSERT_TRUE(cluster.ok());
  std::string conninfo = cluster.new_database();
  std::string error;
  auto store = open_pg_store(conninfo, 1, &error);  // one connection: it must come back
  ASSERT_NE(store, nullptr) << error;
  ASSERT_EQ(store->create_schema(), 0);
  Account a;
  write_then_read(*store, 10, &a);
  ASSERT_EQ(a.bytes_up, 10);

  // End the store's session from outside, as a restart of the database would.
  PGconn* admin = PQconnectdb(conninfo.c_str());
  ASSERT_EQ(PQstatus(admin), CONNECTION_OK);
  PGresult* r = PQexec(admin,
                       "SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                       " WHERE datname = current_database() AND pid <> pg_backend_pid()");
  EXPECT_EQ(PQresultStatus(r), PGRES_TUPLES_OK);
  PQclear(r);
  PQfinish(admin);

  // The transaction that meets the lost session fails; the next one runs on a new session.
  {
    auto tx = store->begin(Access::kRead);
    if (tx) tx->account_by_email("kept@b.cn", &a);
  }
  write_then_read(*store, 20, &a);
  EXPECT_EQ(a.bytes_up, 20);
}

}  // namespace
}  // namespace wf::server
