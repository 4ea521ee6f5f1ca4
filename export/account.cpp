// Opens an account's store for reading only: the account table is read without the load
// that would repair or rewrite it, and the store is loaded without any write.
#include "export/account.h"

#include <cctype>
#include <cstdint>
#include <cstring>

#include "store/accounts.h"
#include "store/datastore.h"
#include "store/records_io.h"
#include "store/sealed.h"
#include "store/settings.h"

namespace wf::exporter {
namespace {

// "local" or eight hex digits naming an account folder that exists; its stored data root.
std::string folder_root(const std::string& name) {
  if (name == "local") return std::string(store::kLocalAccountFolder) + "\\";
  if (name.size() != 8) return {};
  for (char c : name)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return std::string(store::kAccountRoot) + "\\" + upper + "\\";
}

// The data root of the table entry with that e-mail, or empty.
std::string email_root(const std::string& email) {
  uint8_t buf[2 * store::kAccountTableSize];
  const long n = store::read_sealed(store::kAccountTableFile, buf, sizeof buf);
  if (n != store::kAccountTableSize) return {};
  store::AccountTable table{};
  std::memcpy(table.bytes, buf, sizeof table.bytes);
  for (int i = 0; i < store::kMaxAccounts; ++i)
    if (table.used(i) && table.email(i) == email)
      return store::account_folder(table.folder_id(i)) + "\\";
  return {};
}

}  // namespace

int open_account(const std::string& account, std::string* why) {
  std::string root = account.empty() ? folder_root("local") : folder_root(account);
  if (root.empty() && !account.empty()) root = email_root(account);
  const std::string shown = account.empty() ? "local" : account;
  if (root.empty() || !store::io::folder_exists(root.substr(0, root.size() - 1))) {
    *why = "no account \"" + shown + "\" in this program folder";
    return kAccountMissing;
  }
  store::set_data_root(root);
  if (store::load_store_read_only() != 0) {
    *why = "the account \"" + shown + "\" holds no readable whiteboards";
    return kAccountMissing;
  }
  return kAccountFound;
}

}  // namespace wf::exporter
