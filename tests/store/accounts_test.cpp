// The account table: first start, adding up to three accounts, packing on removal with flags
// and remembered passwords, accounts whose folders vanished, lookup, and damaged files; the
// local account's lock password.
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "profile_fixture.h"
#include "store/rng.h"

namespace wf::store {
namespace {

AccountTable table_on_disk(ProfileTest* t) {
  AccountTable d{};
  std::vector<uint8_t> bytes = t->unseal_file_bytes(kAccountTableFile);
  EXPECT_EQ(bytes.size(), 644u);
  if (bytes.size() == 644) std::memcpy(d.bytes, bytes.data(), 644);
  return d;
}

void expect_empty_entry(const AccountTable& t, int i) {
  EXPECT_EQ(t.folder_id(i), -1);
  EXPECT_EQ(t.user_id(i), -1);
  EXPECT_EQ(t.user_key(i), -1);
  EXPECT_EQ(t.email(i), "");
  EXPECT_FALSE(t.remember(i));
  EXPECT_FALSE(t.offline(i));
  EXPECT_EQ(t.remembered_password(i), "");
}

// Three accounts a@x, b@x, c@x with distinct flags and remembered passwords, saved.
void add_three(AccountTable& t) {
  const char* mails[] = {"a@x", "b@x", "c@x"};
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(add_account_slot(), i);
    t.set_user_id(i, 100 + i);
    t.set_user_key(i, 200 + i);
    t.set_email(i, mails[i]);
    t.set_password(i, std::string("pw") + mails[i]);
    t.set_remember(i, i != 1);
    t.set_remembered_password(i, i != 1 ? std::string("r") + mails[i] : "");
    t.set_offline(i, i == 1);
  }
  t.set_current(2);
  ASSERT_EQ(save_account_table(), 0);
}

TEST_F(ProfileTest, FirstStartCreatesTheEmptyTable) {
  ASSERT_EQ(load_account_table(), 0);
  EXPECT_TRUE(std::filesystem::is_directory(native(kAccountRoot)));
  AccountTable d = table_on_disk(this);
  EXPECT_EQ(d.free_slots(), 3u);
  EXPECT_EQ(d.count(), 0u);
  EXPECT_EQ(d.current(), -1);
  for (int i = 0; i < 3; ++i) expect_empty_entry(d, i);
  for (int i = kTabReserved; i < kAccountTableSize; ++i) ASSERT_EQ(d.bytes[i], 0);
  uint32_t check = 0;
  std::memcpy(&check, d.bytes + kTabCheck, 4);
  EXPECT_NE(check, 0u);  // the check word of the bytes before it
}

TEST_F(ProfileTest, AtMostThreeAccountsEachWithItsFolder) {
  ASSERT_EQ(load_account_table(), 0);
  AccountTable& t = account_table();
  add_three(t);
  EXPECT_EQ(add_account_slot(), -1);
  EXPECT_EQ(t.free_slots(), 0u);
  EXPECT_EQ(t.count(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(std::filesystem::is_directory(native(account_folder(t.folder_id(i))))) << i;
    for (int j = 0; j < i; ++j) EXPECT_NE(t.folder_id(i), t.folder_id(j));
  }
  char want[32];
  std::snprintf(want, sizeof want, ".\\account\\%08X", static_cast<unsigned>(0xAB12));
  EXPECT_EQ(account_folder(0xAB12), want);
  EXPECT_EQ(account_folder(0xAB12), ".\\account\\0000AB12");
}

TEST_F(ProfileTest, RemovingAnEntryPacksTheRest) {
  ASSERT_EQ(load_account_table(), 0);
  AccountTable& t = account_table();
  add_three(t);
  int32_t id1 = t.folder_id(1), id2 = t.folder_id(2);
  ASSERT_EQ(remove_account(0), 0);
  AccountTable d = table_on_disk(this);  // saved at once
  EXPECT_EQ(0, std::memcmp(d.bytes, t.bytes, 644));
  EXPECT_EQ(d.free_slots(), 1u);
  EXPECT_EQ(d.count(), 2u);
  EXPECT_EQ(d.current(), 0);
  EXPECT_EQ(d.folder_id(0), id1);
  EXPECT_EQ(d.folder_id(1), id2);
  EXPECT_EQ(d.email(0), "b@x");
  EXPECT_EQ(d.user_key(0), 201);
  EXPECT_TRUE(d.offline(0));
  EXPECT_FALSE(d.remember(0));
  EXPECT_EQ(d.email(1), "c@x");
  EXPECT_EQ(d.password(1), "pwc@x");
  EXPECT_TRUE(d.remember(1));
  EXPECT_EQ(d.remembered_password(1), "rc@x");
  expect_empty_entry(d, 2);

  EXPECT_EQ(remove_account(2), 0);  // empty entry: no change
  EXPECT_EQ(remove_account(5), 0);
  EXPECT_EQ(t.count(), 2u);
  remove_account(1);
  remove_account(0);
  EXPECT_EQ(t.count(), 0u);
  EXPECT_EQ(t.free_slots(), 3u);
  EXPECT_EQ(t.current(), -1);
}

TEST_F(ProfileTest, AccountsWithVanishedFoldersAreDroppedAtLoad) {
  ASSERT_EQ(load_account_table(), 0);
  AccountTable& t = account_table();
  add_three(t);
  int32_t kept = t.folder_id(2);
  std::filesystem::remove_all(native(account_folder(t.folder_id(0))));
  std::filesystem::remove_all(native(account_folder(t.folder_id(1))));
  t.clear();
  ASSERT_EQ(load_account_table(), 0);
  EXPECT_EQ(t.count(), 1u);
  EXPECT_EQ(t.folder_id(0), kept);
  EXPECT_EQ(t.email(0), "c@x");
  EXPECT_EQ(table_on_disk(this).count(), 1u);
}

TEST_F(ProfileTest, FindIsExactAndSkipsEmptyEntries) {
  ASSERT_EQ(load_account_table(), 0);
  add_three(account_table());
  EXPECT_EQ(find_account("b@x"), 1);
  EXPECT_EQ(find_account("B@x"), -1);
  EXPECT_EQ(find_account("b@"), -1);
  remove_account(2);
  EXPECT_EQ(find_account(""), -1);
  account_table().set_email(0, std::string(40, 'm'));  // cut to the 31 bytes the field holds
  EXPECT_EQ(account_table().email(0), std::string(31, 'm'));
}

TEST_F(ProfileTest, NewAccountNeverTakesALeftoverFolder) {
  ASSERT_EQ(load_account_table(), 0);
  seed_general_rng(1234);
  int32_t first = next_general_rng();
  platform::make_folder(account_folder(first));  // data of an account removed earlier
  seed_general_rng(1234);
  int slot = add_account_slot();
  ASSERT_EQ(slot, 0);
  EXPECT_NE(account_table().folder_id(slot), first);
}

// Each damage of the table file: the file is kept aside byte for byte, the program starts
// with the empty table (and says so), adding and saving an account works, and the damaged
// copy is never written over. A table that cannot be set aside is never overwritten.
TEST_F(ProfileTest, DamagedTableIsSetAsideAndTheProgramStartsEmpty) {
  ASSERT_EQ(load_account_table(), 0);
  add_three(account_table());
  const std::vector<uint8_t> good = read_file(kAccountTableFile);
  std::vector<uint8_t> inconsistent(644, 0);
  inconsistent[kTabCount] = 9;  // a count no table can hold
  std::vector<uint8_t> sealed_bad(sealed_size(644));
  ASSERT_GT(seal_with_seed(3, inconsistent.data(), 644, sealed_bad.data(), sealed_bad.size()), 0);
  std::vector<uint8_t> half(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  std::vector<uint8_t> flipped = good;
  flipped[100] ^= 0x5A;
  std::vector<uint8_t> appended = good;
  appended.insert(appended.end(), 100, 0xA5);
  struct Row {
    const char* what;
    std::vector<uint8_t> bytes;
    int result;
  };
  const Row rows[] = {
      {"garbage", std::vector<uint8_t>(712, 1), kAccountsDamaged},
      {"inconsistent", sealed_bad, kAccountsDamaged},
      {"halved", half, kAccountsDamaged},
      {"flipped", flipped, kAccountsDamaged},
      {"appended", appended, kAccountsDamaged},
      {"emptied", {}, kAccountsEmptyFile},
  };
  const std::string aside = std::string(kAccountTableFile) + ".damaged";
  for (const Row& r : rows) {
    std::filesystem::remove(native(aside));
    write_file(kAccountTableFile, r.bytes);
    EXPECT_EQ(load_account_table(), r.result) << r.what;
    EXPECT_EQ(read_file(aside), r.bytes) << r.what;
    EXPECT_NE(account_table_notice().find("table.cfg.damaged"), std::string::npos) << r.what;
    // The empty table in memory and on disk; an account can be added and saved.
    EXPECT_EQ(account_table().count(), 0u) << r.what;
    EXPECT_EQ(account_table().current(), -1) << r.what;
    EXPECT_EQ(table_on_disk(this).count(), 0u) << r.what;
    ASSERT_EQ(add_account_slot(), 0) << r.what;
    account_table().set_email(0, "new@x");
    account_table().set_current(0);
    ASSERT_EQ(save_account_table(), 0) << r.what;
    EXPECT_EQ(read_file(aside), r.bytes) << r.what;
    ASSERT_EQ(load_account_table(), 0) << r.what;
    EXPECT_EQ(find_account("new@x"), 0) << r.what;
    EXPECT_EQ(account_table_notice(), "") << r.what;
  }
}

// The local account's lock password: none at first, sealed on disk (never in clear), cut to
// 31 bytes; a damaged file reads as none and is set aside, byte for byte, by the next set.
TEST_F(ProfileTest, LocalLockPasswordIsSealedAndADamagedFileIsSetAside) {
  EXPECT_EQ(local_lock_password(), "");
  ASSERT_EQ(set_local_lock_password("pa55word"), 0);
  EXPECT_EQ(local_lock_password(), "pa55word");
  const std::vector<uint8_t> sealed = read_file(kLocalLockFile);
  const std::string on_disk(sealed.begin(), sealed.end());
  EXPECT_EQ(on_disk.find("pa55word"), std::string::npos);
  EXPECT_EQ(unseal_file_bytes(kLocalLockFile).size(), size_t(kLockFileSize));
  ASSERT_EQ(set_local_lock_password(std::string(40, 'k')), 0);
  EXPECT_EQ(local_lock_password(), std::string(31, 'k'));
  ASSERT_EQ(set_local_lock_password(""), 0);
  EXPECT_EQ(local_lock_password(), "");

  ASSERT_EQ(set_local_lock_password("pa55word"), 0);
  std::vector<uint8_t> flipped = read_file(kLocalLockFile);
  flipped[5] ^= 0x5A;
  write_file(kLocalLockFile, flipped);
  EXPECT_EQ(local_lock_password(), "") << "a garbled password unlocks nothing";
  ASSERT_EQ(set_local_lock_password("n3w"), 0);
  EXPECT_EQ(read_file(std::string(kLocalLockFile) + ".damaged"), flipped);
  EXPECT_EQ(local_lock_password(), "n3w");
}

// A table this process may not read (or set aside) is kept where it is and never written
// over. Checked in a child process without root's rights, which would read it anyway.
TEST_F(ProfileTest, UnreadableTableIsNeverWrittenOver) {
  ASSERT_EQ(load_account_table(), 0);
  add_three(account_table());
  const std::vector<uint8_t> good = read_file(kAccountTableFile);
  std::filesystem::permissions(native(kAccountTableFile), std::filesystem::perms::none);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(100);
    int bad = 0;
    if (load_account_table() != kAccountsUnreadable) bad |= 1;
    if (account_table().count() != 0) bad |= 2;
    if (account_table_notice().empty()) bad |= 4;
    if (save_account_table() != kAccountsWriteFailed) bad |= 8;
    ::_exit(bad);
  }
  int status = 0;
  ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
  std::filesystem::permissions(native(kAccountTableFile), std::filesystem::perms::owner_read |
                                                              std::filesystem::perms::owner_write);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status)) << "checks that failed (bits)";
  EXPECT_EQ(read_file(kAccountTableFile), good);
  EXPECT_FALSE(std::filesystem::exists(native(std::string(kAccountTableFile) + ".damaged")));
}

}  // namespace
}  // namespace wf::store
