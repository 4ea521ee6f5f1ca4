// The operator's commands: a store without a database is refused by every command but init;
// releases are listed, withdrawn (the newest remaining one is announced) and set-version
// agrees with them; release-keygen never overwrites a key; publish-release refuses buckets
// the update program would not ask for; passwords are reset and accounts deleted with their
// objects and commits.
#include <gtest/gtest.h>
#include <sodium.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "server/admin.h"
#include "server/pg_cluster.h"
#include "server/release.h"
#include "server/service.h"

namespace wf::server {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh temporary folder and an in-memory store, and admin() runs one operator
// command against store_ and captures what it prints.
class AdminTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory name combines the process id and the test's name so that concurrent test
    // processes and separate tests never share a folder, and remove_all clears anything a killed
    // earlier run left behind.
    dir_ = fs::temp_directory_path() /
           ("wf-admin-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::string error;
    store_ = open_memory_store(&error);
    ASSERT_NE(store_, nullptr) << error;
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Runs a command; its exit code, and its output in *text.
  int admin(const std::string& name, const std::vector<std::string>& args,
            std::string* text = nullptr, const AdminEnv& env = {}) {
    // run_admin writes into an anonymous temporary file, which is rewound and read back, capped at
    // 8192 bytes because s is sized to that and then shrunk to what fread returned.
    FILE* out = tmpfile();
    const int rc = run_admin(*store_, name, args, out, env);
    std::string s(8192, '\0');
    rewind(out);
    s.resize(fread(s.data(), 1, s.size(), out));
    fclose(out);
    if (text != nullptr) *text = s;
    return rc;
  }
  // Reads kSetNewestVersion in its own read transaction, which ends on return, so the tests can
  // compare the announced version with the release list after each add or remove.
  std::string newest_version() {
    auto tx = store_->begin(Access::kRead);
    std::string v;
    tx->get_setting(kSetNewestVersion, &v);
    return v;
  }
  fs::path dir_;
  std::unique_ptr<Store> store_;
};

TEST_F(AdminTest, EveryCommandButInitRefusesAStoreWithoutADatabase) {
  std::string error;
  // The empty file replaces the in-memory store, so every command except init must fail and report
  // "no database".
  store_ = open_sqlite_store((dir_ / "server.db").string(), &error);  // an empty file
  ASSERT_NE(store_, nullptr) << error;
  for (const AdminCommand& c : admin_commands()) {
    if (std::string(c.name) == "init") continue;
    std::string text;
    // Each command gets exactly its minimum number of arguments, all the same path, so an argument
    // count check cannot be what refuses it. Only the missing database can.
    const std::vector<std::string> args(static_cast<size_t>(c.min_args), (dir_ / "x").string());
    EXPECT_EQ(admin(c.name, args, &text), kAdminFailed) << c.name;
    EXPECT_NE(text.find("no database"), std::string::npos) << c.name << ": " << text;
  }
  EXPECT_FALSE(fs::exists(dir_ / "x"));  // release-keygen did not write either
  // After init the same store accepts list-releases, which shows the earlier refusals came from
  // the missing schema.
  EXPECT_EQ(admin("init", {}), kAdminOk);
  EXPECT_EQ(admin("list-releases", {}), kAdminOk);
}

TEST_F(AdminTest, ReleasesAreListedWithdrawnAndAgreeWithSetVersion) {
  ASSERT_EQ(admin("init", {}), 0);
  EXPECT_EQ(admin("set-version", {"1.3.0"}), kAdminOk);  // no releases: any version
  ASSERT_EQ(admin("add-release", {"1.1.0", "1/1.0.BIN", "10"}), 0);
  ASSERT_EQ(admin("add-release", {"1.2.0", "1/2.0.BIN", "20"}), 0);
  // The newest version follows the highest release added, here 1.2.0 after 1.1.0.
  EXPECT_EQ(newest_version(), "1.2.0");
  std::string text;
  ASSERT_EQ(admin("list-releases", {}, &text), 0);
  // The list runs newest first with tab-separated fields, and only the newest one carries the
  // "offered" mark.
  EXPECT_EQ(
      text,
      "1.2.0\t1/2.0.BIN\tsize 20\toffered to the update program\n1.1.0\t1/1.0.BIN\tsize 10\n");
  EXPECT_EQ(admin("set-version", {"1.1.0"}, &text), kAdminFailed);  // 1.2.0 would still be offered
  EXPECT_NE(text.find("remove-release 1.2.0"), std::string::npos) << text;
  EXPECT_EQ(admin("set-version", {"1.5.0"}), kAdminFailed);  // not a release
  EXPECT_EQ(admin("set-version", {"1.2.0"}), kAdminOk);
  // Withdrawing the newest release announces the newest one left. For example, removing 1.2.0
  // leaves 1.1.0, whose minor is 1.
  EXPECT_EQ(admin("remove-release", {"1.2.0"}), kAdminOk);
  EXPECT_EQ(newest_version(), "1.1.0");
  auto tx = store_->begin(Access::kRead);
  Release newest;
  ASSERT_EQ(tx->newest_release(&newest), 0);
  EXPECT_EQ(newest.minor, 1);
  // Ends the read transaction before the next command writes to the store.
  tx.reset();
  EXPECT_EQ(admin("remove-release", {"1.2.0"}, &text), kAdminFailed);
  EXPECT_NE(text.find("no release 1.2.0"), std::string::npos);
  EXPECT_EQ(admin("remove-release", {"1.1.0"}), kAdminOk);
  // With no releases left, the announced version falls back to 0.0.0.
  EXPECT_EQ(newest_version(), "0.0.0");
  // "one" is not a version, so the result is a usage error rather than a failure.
  EXPECT_EQ(admin("remove-release", {"one"}), kAdminUsage);
}

TEST_F(AdminTest, KeygenNeverOverwritesAndPublishChecksTheBucket) {
  ASSERT_EQ(admin("init", {}), 0);
  const std::string key = (dir_ / "release.key").string();
  std::string text;
  ASSERT_EQ(admin("release-keygen", {key}, &text), kAdminOk);
  // Only the owner may read and write the key file, with no execute bit and no group or other
  // access.
  EXPECT_EQ(fs::status(key).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // Searching for the last line feed from size-2 skips the output's final one, so line is the last
  // printed line together with its line feed.
  const std::string line = text.substr(text.find_last_of('\n', text.size() - 2) + 1);
  EXPECT_EQ(line.size(), 65u) << text;  // 64 hex digits and the line feed
  std::ifstream in(key);
  std::string secret;
  in >> secret;
  // The secret file's hex from character 64 onward must equal the 64 printed hex digits of the
  // public key.
  EXPECT_EQ(secret.substr(64), line.substr(0, 64));  // the public half of the secret key
  EXPECT_EQ(admin("release-keygen", {key}, &text), kAdminFailed);
  EXPECT_NE(text.find("never overwritten"), std::string::npos);
  std::ifstream again(key);
  std::string unchanged;
  again >> unchanged;
  EXPECT_EQ(unchanged, secret);

  const std::string program = (dir_ / "program").string();
  std::ofstream(program) << std::string(5000, 'p');
  const std::string objects = (dir_ / "objects").string();
  // Without a configuration, the bucket "my-bucket" is refused as a usage error before anything is
  // written.
  EXPECT_EQ(admin("publish-release", {"1.2.0", program, objects, "my-bucket", key}, &text),
            kAdminUsage);
  EXPECT_NE(text.find("not one the update program asks for"), std::string::npos) << text;
  const std::string cfg = (dir_ / "oss.cfg").string();
  // The configuration names my-bucket, which makes that bucket acceptable while another unknown
  // name is still refused.
  std::ofstream(cfg) << "access_key_id = k1\naccess_key_secret = s1\nbucket_overseas = my-bucket\n";
  EXPECT_EQ(admin("publish-release", {"1.2.0", program, objects, "vuzede-da-1", key}, &text,
                  {cfg, objects}),
            kAdminUsage);
  EXPECT_EQ(admin("publish-release", {"1.2.0", program, objects, "my-bucket", key}, &text,
                  {cfg, objects}),
            kAdminOk)
      << text;
  // Version 1.2.0 is stored under the relative path 1/2.0.BIN plus a .sig file, inside the chosen
  // bucket's folder only.
  EXPECT_TRUE(fs::exists(dir_ / "objects" / "my-bucket" / "1" / "2.0.BIN.sig"));
  EXPECT_FALSE(fs::exists(dir_ / "objects" / "vantorel-update-1"));
  // "both" publishes into the configured bucket and into vantorel-update-1.
  EXPECT_EQ(
      admin("publish-release", {"1.3.0", program, objects, "both", key}, &text, {cfg, objects}),
      kAdminOk);
  for (const char* bucket : {"my-bucket", "vantorel-update-1"})
    EXPECT_TRUE(fs::exists(dir_ / "objects" / bucket / "1" / "3.0.BIN")) << bucket;
  EXPECT_EQ(admin("show-config", {}, &text, {cfg, objects}), kAdminOk);
  EXPECT_NE(text.find("bucket my-bucket"), std::string::npos) << text;
  EXPECT_EQ(text.find("s1"), std::string::npos) << text;  // the secret is never shown
}

TEST_F(AdminTest, PasswordsAreResetAndAccountsDeletedWithTheirData) {
  ASSERT_EQ(admin("init", {}), 0);
  ServerConfig cheap;
  // The accounts' first hashes use the cheap cost so setup stays quick. The argon2id prefix check
  // further down shows that the reset did not use it.
  cheap.fast_password_hash = true;  // the accounts' first passwords; the reset uses the real cost
  Service service(*store_, cheap);
  // Both accounts get one object and one commit each, so deleting ann can be checked against bob's
  // untouched data.
  int32_t ids[2] = {};
  for (int i = 0; i < 2; ++i) {
    auto tx = store_->begin(Access::kDurable);
    std::string hash;
    ASSERT_EQ(service.hash_password("old", &hash), 0);
    ASSERT_EQ(tx->insert_account(i == 0 ? "ann@b.cn" : "bob@b.cn", hash, 7 + i, &ids[i]), 0);
    ASSERT_EQ(tx->put_object(ids[i], std::string(16, 'k'), Object{"data", 1}), 0);
    CommitRow row;
    row.seq = 1;
    row.time = 5;
    row.stamp = std::string(16, 's');
    ASSERT_EQ(tx->insert_commit(ids[i], row), 0);
    ASSERT_EQ(tx->commit(), 0);
  }
  EXPECT_EQ(admin("reset-password", {"ann@b.cn", "fresh"}), kAdminOk);
  EXPECT_EQ(admin("reset-password", {"nobody@b.cn", "fresh"}), kAdminFailed);
  // A 40-character password is refused as a usage error.
  EXPECT_EQ(admin("reset-password", {"ann@b.cn", std::string(40, 'x')}), kAdminUsage);
  {
    auto tx = store_->begin(Access::kRead);
    Account a;
    ASSERT_EQ(tx->account_by_email("ann@b.cn", &a), 0);
    EXPECT_TRUE(service.check_password(a.pwhash, "fresh"));
    EXPECT_FALSE(service.check_password(a.pwhash, "old"));
    EXPECT_EQ(a.pwhash.rfind("$argon2id$", 0), 0u);
  }
  std::string text;
  EXPECT_EQ(admin("delete-account", {"ann@b.cn"}, &text), kAdminOk);
  EXPECT_NE(text.find("1 objects and 1 commits"), std::string::npos) << text;
  EXPECT_EQ(admin("delete-account", {"ann@b.cn"}), kAdminFailed);
  auto tx = store_->begin(Access::kRead);
  Account a;
  // A return of 1 from account_by_email means no such account.
  EXPECT_EQ(tx->account_by_email("ann@b.cn", &a), 1);
  // Both counts start at -1, so a count call that writes nothing makes the sum -2 and fails the
  // check.
  int64_t objects = -1, commits = -1;
  tx->count_objects(ids[0], &objects);
  tx->count_commits(ids[0], &commits);
  EXPECT_EQ(objects + commits, 0);
  tx->count_objects(ids[1], &objects);  // the other account keeps its data
  EXPECT_EQ(objects, 1);
}

// The same operator work on the PostgreSQL backend (a throwaway cluster): the schema check,
// the release list and withdrawal, the deletion of an account with its data.
TEST(AdminPostgres, SchemaReleasesAndAccounts) {
  // The test is skipped where the PostgreSQL server programs cannot be found.
  if (!PgCluster::installed()) GTEST_SKIP() << "no PostgreSQL server programs";
  PgCluster cluster(/*durable=*/false);
  ASSERT_TRUE(cluster.ok());
  std::string error;
  auto store = open_pg_store(cluster.new_database(), 2, &error);
  ASSERT_NE(store, nullptr) << error;
  FILE* sink = fopen("/dev/null", "w");
  // Before init the database has no schema, so a command other than init fails.
  EXPECT_EQ(run_admin(*store, "list-releases", {}, sink), kAdminFailed);  // no schema yet
  ASSERT_EQ(run_admin(*store, "init", {}, sink), kAdminOk);
  ASSERT_EQ(run_admin(*store, "add-release", {"1.2.0", "1/2.0.BIN", "20"}, sink), kAdminOk);
  // Release 1.10.0 must sort above 1.2.0, so releases[0].minor is 10. A plain string comparison
  // would put "1.10.0" below "1.2.0".
  ASSERT_EQ(run_admin(*store, "add-release", {"1.10.0", "1/10.0.BIN", "30"}, sink), kAdminOk);
  {
    auto tx = store->begin(Access::kRead);
    std::vector<Release> releases;
    ASSERT_EQ(tx->list_releases(&releases), 0);
    ASSERT_EQ(releases.size(), 2u);
    EXPECT_EQ(releases[0].minor, 10);
  }
  // After 1.10.0 is removed, 1.2.0 becomes both the newest release and the announced version,
  // which the end of the test checks. Removing 1.10.0 a second time fails.
  EXPECT_EQ(run_admin(*store, "remove-release", {"1.10.0"}, sink), kAdminOk);
  EXPECT_EQ(run_admin(*store, "remove-release", {"1.10.0"}, sink), kAdminFailed);
  int32_t id = 0;
  {
    auto tx = store->begin(Access::kDurable);
    // The account is written directly with a placeholder hash plus one object, so delete-account
    // has data to remove along with it.
    ASSERT_EQ(tx->insert_account("pg@b.cn", "$argon2id$x", 5, &id), 0);
    ASSERT_EQ(tx->put_object(id, std::string(16, 'k'), Object{"data", 1}), 0);
    ASSERT_EQ(tx->commit(), 0);
  }
  EXPECT_EQ(run_admin(*store, "delete-account", {"pg@b.cn"}, sink), kAdminOk);
  fclose(sink);
  auto tx = store->begin(Access::kRead);
  Release newest;
  ASSERT_EQ(tx->newest_release(&newest), 0);
  EXPECT_EQ(newest.minor, 2);
  std::string version;
  ASSERT_EQ(tx->get_setting(kSetNewestVersion, &version), 0);
  EXPECT_EQ(version, "1.2.0");
  Account a;
  EXPECT_EQ(tx->account_by_email("pg@b.cn", &a), 1);
  int64_t objects = -1;
  ASSERT_EQ(tx->count_objects(id, &objects), 0);
  EXPECT_EQ(objects, 0);
}

}  // namespace
}  // namespace wf::server
