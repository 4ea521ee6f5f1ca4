// Choosing the account that a headless run (export, backup) reads, without signing in and
// without writing anything: the local account by default, else an account folder name
// ("local", "0000ABCD") or the e-mail of an entry of the account table.
#pragma once
#include <string>

namespace wf::exporter {

enum AccountResult {
  kAccountFound = 0,
  kAccountMissing = -1,  // no such folder or e-mail, or its store has no root record
};

// Points the store's data root at the chosen account and loads its store read-only
// (store::load_store_read_only). account: empty for the local account. On kAccountMissing
// *why holds one line for the user (UTF-8).
int open_account(const std::string& account, std::string* why);

}  // namespace wf::exporter
