// Operator commands. Texts given on the command line are UTF-8 and are stored as GBK, the
// text of the wire; listings print them back in UTF-8.
#include "server/admin.h"

#include <cstdlib>

#include "oss/storage_config.h"
#include "platform/gbk.h"
#include "server/release.h"
#include "server/service.h"

namespace wf::server {
namespace {

// sscanf must fill exactly three numbers: "1.2.3" gives 3 and passes, "1.2" gives 2, and "1.2.3x"
// or "1.2.3 " also fills the trailing %c and gives 4, so anything after the patch number is
// refused, as is any negative part.
bool parse_version(const std::string& text, int* major, int* minor, int* patch) {
  char tail = 0;
  return std::sscanf(text.c_str(), "%d.%d.%d%c", major, minor, patch, &tail) == 3 && *major >= 0 &&
         *minor >= 0 && *patch >= 0;
}

// Formats the three numbers back with no padding, e.g. 1, 10, 0 becomes "1.10.0", the form
// parse_version accepts.
std::string version_text(int major, int minor, int patch) {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}
std::string version_text(const Release& r) { return version_text(r.major, r.minor, r.patch); }

// Releases are compared by the single number wire::version_code gives, not field by field.
int64_t code_of(const Release& r) { return wire::version_code(r.major, r.minor, r.patch); }

// Runs body in one write transaction and reports a store failure.
template <class F>
int in_tx(Store& store, FILE* out, F body) {
  // Every writing command goes through here, so its changes land in one durable transaction or not
  // at all.
  auto tx = store.begin(Access::kDurable);
  if (!tx) {
    std::fprintf(out, "cannot open the store\n");
    return kAdminFailed;
  }
  int rc = body(*tx);
  // A nonzero code from body (kAdminFailed or kAdminUsage) is returned as it is, and the
  // transaction is left uncommitted.
  if (rc != 0) return rc;
  if (tx->commit() != 0) {
    std::fprintf(out, "the store refused the change\n");
    return kAdminFailed;
  }
  return kAdminOk;
}

// The newest version the first tier announces follows the newest listed release: after a
// release is added or withdrawn the setting names the newest one left ("0.0.0" for none).
int follow_newest_release(StoreTx& tx) {
  Release newest;
  // newest_release gives a negative value on a store error, 0 when a release was found, and any
  // other value when none is listed, which announces "0.0.0".
  const int rc = tx.newest_release(&newest);
  if (rc < 0) return kAdminFailed;
  const std::string v = rc == 0 ? version_text(newest) : "0.0.0";
  return tx.put_setting(kSetNewestVersion, v) == 0 ? kAdminOk : kAdminFailed;
}

// init is the only command run_admin lets through on a store without a schema.
int cmd_init(Store& store, const std::vector<std::string>&, const AdminEnv&, FILE* out) {
  if (store.create_schema() != 0) {
    std::fprintf(out, "cannot create the schema\n");
    return kAdminFailed;
  }
  std::fprintf(out, "schema ready (%s)\n", store.name());
  return kAdminOk;
}

// a[0] exists because run_admin checks min_args (1 for set-version) before calling.
int cmd_set_version(Store& store, const std::vector<std::string>& a, const AdminEnv&, FILE* out) {
  int major, minor, patch;
  if (!parse_version(a[0], &major, &minor, &patch)) {
    std::fprintf(out, "version must be major.minor.patch\n");
    return kAdminUsage;
  }
  return in_tx(store, out, [&](StoreTx& tx) {
    // With releases listed, the announced version must be one of them and the newest: the
    // main program would otherwise start the update program for a version it is never
    // offered, or the update program would be offered a newer one than announced.
    std::vector<Release> releases;
    // The release list is read inside the same write transaction as the setting, so the checks and
    // the write see one state.
    if (tx.list_releases(&releases) != 0) return kAdminFailed;
    if (!releases.empty()) {
      const int64_t code = wire::version_code(major, minor, patch);
      bool listed = false;
      // Any release with the same version code counts as listed.
      for (const Release& r : releases) listed |= code_of(r) == code;
      if (!listed) {
        std::fprintf(
            out,
            "%s is not a listed release (list-releases shows them; publish-release adds one)\n",
            a[0].c_str());
        return kAdminFailed;
      }
      // releases.front() is taken as the newest, the same row list-releases marks as offered.
      // Example: with 1.3.0 and 1.2.0 listed, "set-version 1.2.0" passes the listed check but is
      // refused here, because 1.3.0 is newer.
      if (code_of(releases.front()) > code) {
        std::fprintf(
            out, "release %s is newer and still listed: withdraw it first (remove-release %s)\n",
            version_text(releases.front()).c_str(), version_text(releases.front()).c_str());
        return kAdminFailed;
      }
    }
    return tx.put_setting(kSetNewestVersion, version_text(major, minor, patch)) == 0 ? kAdminOk
                                                                                     : kAdminFailed;
  });
}

int cmd_set_notice(Store& store, const std::vector<std::string>& a, const AdminEnv&, FILE* out) {
  // The limit applies to the GBK bytes that are stored, not the UTF-8 input, so a Chinese
  // character counts 2 bytes here rather than 3.
  std::string text = platform::utf8_to_gbk(a[1]);
  if (text.size() > wire::kNoticeMax) {
    std::fprintf(out, "notice longer than %zu bytes\n", wire::kNoticeMax);
    return kAdminUsage;
  }
  // atoi turns an ID that is not a number into 0.
  int id = std::atoi(a[0].c_str());
  return in_tx(store, out, [&](StoreTx& tx) {
    // Both settings are written in one transaction, and if the ID write fails, && skips the text
    // write.
    return tx.put_setting(kSetNoticeId, std::to_string(id)) == 0 &&
                   tx.put_setting(kSetNoticeText, text) == 0
               ? kAdminOk
               : kAdminFailed;
  });
}

int cmd_clear_notice(Store& store, const std::vector<std::string>&, const AdminEnv&, FILE* out) {
  return in_tx(store, out, [&](StoreTx& tx) {
    // Only the ID is reset to kNoNotice and the old text stays stored; show-config reads that ID
    // as "none".
    return tx.put_setting(kSetNoticeId, std::to_string(wire::kNoNotice)) == 0 ? kAdminOk
                                                                              : kAdminFailed;
  });
}

int cmd_add_release(Store& store, const std::vector<std::string>& a, const AdminEnv&, FILE* out) {
  Release r;
  if (!parse_version(a[0], &r.major, &r.minor, &r.patch)) {
    std::fprintf(out, "version must be major.minor.patch\n");
    return kAdminUsage;
  }
  r.object_key = a[1];
  // SIZE is optional and is 0 when absent.
  r.size = a.size() > 2 ? std::atoll(a[2].c_str()) : 0;
  return in_tx(store, out, [&](StoreTx& tx) {
    // Inserting and re-pointing the announced version share one transaction. Adding 1.4.0 over
    // 1.3.0 announces "1.4.0", while adding an older release leaves the newest, and so the
    // setting, unchanged.
    if (tx.insert_release(r) != 0) return kAdminFailed;
    return follow_newest_release(tx);
  });
}

int cmd_list_releases(Store& store, const std::vector<std::string>&, const AdminEnv&, FILE* out) {
  // This only reads, so the transaction is never committed.
  auto tx = store.begin(Access::kRead);
  std::vector<Release> releases;
  if (!tx || tx->list_releases(&releases) != 0) {
    std::fprintf(out, "cannot read the releases\n");
    return kAdminFailed;
  }
  if (releases.empty()) std::fprintf(out, "no releases\n");
  // The first row is the one offered to the update program, so the list is read newest first.
  for (size_t i = 0; i < releases.size(); ++i)
    std::fprintf(out, "%s\t%s\tsize %lld%s\n", version_text(releases[i]).c_str(),
                 releases[i].object_key.c_str(), static_cast<long long>(releases[i].size),
                 i == 0 ? "\toffered to the update program" : "");
  return kAdminOk;
}

int cmd_remove_release(Store& store, const std::vector<std::string>& a, const AdminEnv&,
                       FILE* out) {
  int major, minor, patch;
  if (!parse_version(a[0], &major, &minor, &patch)) {
    std::fprintf(out, "version must be major.minor.patch\n");
    return kAdminUsage;
  }
  const int rc = in_tx(store, out, [&](StoreTx& tx) {
    // delete_release gives 0 when a release was removed, 1 when there was none, and anything else
    // on a store error. Only the 1 case gets its own message, and both nonzero cases fail.
    const int removed = tx.delete_release(major, minor, patch);
    if (removed == 1) std::fprintf(out, "no release %s (list-releases shows them)\n", a[0].c_str());
    if (removed != 0) return kAdminFailed;
    return follow_newest_release(tx);
  });
  // The listing runs after the commit in its own read transaction, so it shows the state that was
  // stored.
  if (rc == kAdminOk) {
    std::fprintf(out, "release %s withdrawn: it is no longer offered nor served\n", a[0].c_str());
    cmd_list_releases(store, {}, {}, out);
  }
  return rc;
}

int cmd_list_accounts(Store& store, const std::vector<std::string>&, const AdminEnv&, FILE* out) {
  auto tx = store.begin(Access::kRead);
  std::vector<Account> accounts;
  if (!tx || tx->list_accounts(&accounts) != 0) {
    std::fprintf(out, "cannot read the accounts\n");
    return kAdminFailed;
  }
  // Object and commit counts start at 0 for each account and are printed as the store returns
  // them.
  for (const Account& a : accounts) {
    int64_t objects = 0, commits = 0;
    tx->count_objects(a.id, &objects);
    tx->count_commits(a.id, &commits);
    std::fprintf(out, "%d\t%s\tobjects %lld\tcommits %lld\tup %lld\tdown %lld\n", a.id,
                 platform::gbk_to_utf8(a.email).c_str(), static_cast<long long>(objects),
                 static_cast<long long>(commits), static_cast<long long>(a.bytes_up),
                 static_cast<long long>(a.bytes_down));
  }
  return kAdminOk;
}

// The account of an e-mail address given on the command line (UTF-8), in the transaction.
int find_account(StoreTx& tx, const std::string& email, Account* a, FILE* out) {
  // Addresses are stored as GBK, so the UTF-8 argument is converted before lookup.
  // account_by_email gives 0 when found, 1 when there is no account and a negative value on error;
  // only 0 counts as success.
  const int rc = tx.account_by_email(platform::utf8_to_gbk(email), a);
  if (rc == 1) std::fprintf(out, "no account %s (list-accounts shows them)\n", email.c_str());
  if (rc < 0) std::fprintf(out, "cannot read the accounts\n");
  return rc == 0 ? kAdminOk : kAdminFailed;
}

int cmd_reset_password(Store& store, const std::vector<std::string>& a, const AdminEnv&,
                       FILE* out) {
  const std::string password = platform::utf8_to_gbk(a[1]);
  // The password must fit the fixed wire field with one byte to spare. A field of N bytes accepts
  // 1 to N-1 GBK bytes, and an empty password is refused.
  if (password.empty() || password.size() >= sizeof(wire::AccountBlock{}.password)) {
    std::fprintf(out, "the password must have 1 to %zu bytes\n",
                 sizeof(wire::AccountBlock{}.password) - 1);
    return kAdminUsage;
  }
  // The service's own hashing (argon2id at the interactive cost), as at registration.
  std::string hash;
  // The hash is made before any transaction opens, with a Service built on a default ServerConfig,
  // so a hashing failure never touches the store.
  if (Service(store, ServerConfig{}).hash_password(password, &hash) != 0) {
    std::fprintf(out, "cannot hash the password\n");
    return kAdminFailed;
  }
  const int rc = in_tx(store, out, [&](StoreTx& tx) {
    Account account;
    // find_account has already printed why the lookup failed.
    if (find_account(tx, a[0], &account, out) != kAdminOk) return kAdminFailed;
    account.pwhash = hash;
    return tx.update_account(account) == 0 ? kAdminOk : kAdminFailed;
  });
  if (rc == kAdminOk) std::fprintf(out, "password of %s replaced\n", a[0].c_str());
  return rc;
}

int cmd_delete_account(Store& store, const std::vector<std::string>& a, const AdminEnv&,
                       FILE* out) {
  // The counts live outside the lambda so they can be reported after the commit succeeds.
  int64_t objects = 0, commits = 0;
  const int rc = in_tx(store, out, [&](StoreTx& tx) {
    Account account;
    if (find_account(tx, a[0], &account, out) != kAdminOk) return kAdminFailed;
    // The counts are taken in the same transaction, just before the deletion, so they describe
    // what was deleted.
    tx.count_objects(account.id, &objects);
    tx.count_commits(account.id, &commits);
    return tx.delete_account(account.id) == 0 ? kAdminOk : kAdminFailed;
  });
  if (rc == kAdminOk)
    std::fprintf(out, "account %s deleted with %lld objects and %lld commits\n", a[0].c_str(),
                 static_cast<long long>(objects), static_cast<long long>(commits));
  return rc;
}

int cmd_registration(Store& store, const std::vector<std::string>& a, const AdminEnv&, FILE* out) {
  // Only the exact words "on" and "off" are accepted, and they are stored verbatim.
  if (a[0] != "on" && a[0] != "off") {
    std::fprintf(out, "registration takes on or off\n");
    return kAdminUsage;
  }
  return in_tx(store, out, [&](StoreTx& tx) {
    return tx.put_setting(kSetRegistration, a[0]) == 0 ? kAdminOk : kAdminFailed;
  });
}

int cmd_show_config(Store& store, const std::vector<std::string>&, const AdminEnv& env, FILE* out) {
  {
    // The enclosing block ends this read transaction before cmd_list_releases begins its own.
    auto tx = store.begin(Access::kRead);
    if (!tx) {
      std::fprintf(out, "cannot open the store\n");
      return kAdminFailed;
    }
    // A setting that cannot be read shows the given fallback text instead.
    auto setting = [&](const char* name, const char* absent) {
      std::string v;
      return tx->get_setting(name, &v) == 0 ? v : std::string(absent);
    };
    std::fprintf(out, "store                %s\n", store.name());
    std::fprintf(out, "newest version       %s\n",
                 setting(kSetNewestVersion, "1.1.0 (not set)").c_str());
    const std::string notice_id = setting(kSetNoticeId, "");
    // An absent notice ID or one equal to kNoNotice prints "none"; any other ID prints its GBK
    // text converted to UTF-8.
    if (notice_id.empty() || std::atoi(notice_id.c_str()) == wire::kNoNotice)
      std::fprintf(out, "notice               none\n");
    else
      std::fprintf(out, "notice               %s: %s\n", notice_id.c_str(),
                   platform::gbk_to_utf8(setting(kSetNoticeText, "")).c_str());
    // An absent registration setting is shown as "on".
    std::fprintf(out, "registration         %s\n", setting(kSetRegistration, "on").c_str());
    std::vector<Account> accounts;
    tx->list_accounts(&accounts);
    std::fprintf(out, "accounts             %zu\n", accounts.size());
  }
  std::fprintf(out, "releases:\n");
  cmd_list_releases(store, {}, env, out);
  // The oss.cfg file is only read when --oss-config names it, and read_storage_file's result code
  // is turned into text by storage_config_problem.
  if (env.oss_config.empty()) {
    std::fprintf(out, "oss.cfg              not given (--oss-config FILE)\n");
  } else {
    oss::StorageFile file;
    const int rc = oss::read_storage_file(env.oss_config, &file);
    std::fprintf(out, "oss.cfg              %s: %s\n", env.oss_config.c_str(),
                 oss::storage_config_problem(rc));
    if (rc == oss::kStorageConfigOk) {
      // Only the key id is printed, never the secret.
      std::fprintf(out, "  access key id      %s (secret not shown)\n", file.key_id.c_str());
      std::fprintf(
          out, "  mainland           bucket %s at %s\n", file.bucket_mainland.c_str(),
          file.endpoint_mainland.empty() ? "(no endpoint)" : file.endpoint_mainland.c_str());
      std::fprintf(
          out, "  overseas           bucket %s at %s\n", file.bucket_overseas.c_str(),
          file.endpoint_overseas.empty() ? "(no endpoint)" : file.endpoint_overseas.c_str());
    }
  }
  std::fprintf(out, "release objects      %s\n",
               env.objects.empty() ? "not served (--objects DIR)" : env.objects.c_str());
  return kAdminOk;
}

}  // namespace

const std::vector<AdminCommand>& admin_commands() {
  // The table is built once and shared. Its order is the order of the help text, and min_args is
  // the count run_admin checks before running.
  static const std::vector<AdminCommand> table = {
      {"init", "", "create the data folder's database or the PostgreSQL schema", 0, cmd_init},
      {"show-config", "", "settings, releases, oss.cfg and the object folder at a glance", 0,
       cmd_show_config},
      {"set-version", "MAJOR.MINOR.PATCH",
       "the newest version the first tier announces (the newest listed release, when there are "
       "releases)",
       1, cmd_set_version},
      {"set-notice", "ID TEXT", "the notice every sign-in hello carries", 2, cmd_set_notice},
      {"clear-notice", "", "no notice", 0, cmd_clear_notice},
      {"release-keygen", "SECRET-KEY-FILE",
       "make a release key pair (never overwrites; prints the line for release_keys)", 1,
       release::cmd_release_keygen},
      {"publish-release", "MAJOR.MINOR.PATCH PROGRAM OBJECTS BUCKET SECRET-KEY-FILE",
       "sign a program image, write it for the object endpoint (BUCKET: a bucket of oss.cfg, or "
       "both) and list it",
       5, release::cmd_publish_release},
      {"add-release", "MAJOR.MINOR.PATCH OBJECT-KEY [SIZE]",
       "list a release whose objects are already in place", 2, cmd_add_release},
      {"list-releases", "", "every release, the one offered first", 0, cmd_list_releases},
      {"remove-release", "MAJOR.MINOR.PATCH", "withdraw a release: never offered nor served again",
       1, cmd_remove_release},
      {"list-accounts", "", "every account with its objects, commits and traffic", 0,
       cmd_list_accounts},
      {"reset-password", "EMAIL PASSWORD", "give an account a new password", 2, cmd_reset_password},
      {"delete-account", "EMAIL", "delete an account with its objects and commits", 1,
       cmd_delete_account},
      {"registration", "on|off", "accept or refuse new accounts", 1, cmd_registration},
  };
  return table;
}

int run_admin(Store& store, const std::string& name, const std::vector<std::string>& args,
              FILE* out, const AdminEnv& env) {
  // Commands are looked up by exact name in table order.
  for (const AdminCommand& c : admin_commands()) {
    if (name != c.name) continue;
    if (static_cast<int>(args.size()) < c.min_args) {
      std::fprintf(out, "usage: admin %s %s\n", c.name, c.args);
      return kAdminUsage;
    }
    // Every command but init first checks for the schema in its own read transaction, so a wrong
    // --data or --pg is reported rather than acted on.
    if (name != "init") {
      bool present = false;
      auto tx = store.begin(Access::kRead);
      if (!tx || tx->schema_present(&present) != 0) {
        std::fprintf(out, "cannot read the store\n");
        return kAdminFailed;
      }
      if (!present) {
        std::fprintf(
            out,
            "the store holds no database (%s); check --data or --pg, or run 'admin init' first\n",
            store.name());
        return kAdminFailed;
      }
    }
    return c.run(store, args, env, out);
  }
  // An unknown name prints the full help.
  std::fprintf(out, "unknown admin command %s\n", name.c_str());
  print_admin_help(out);
  return kAdminUsage;
}

void print_admin_help(FILE* out) {
  std::fprintf(out, "admin commands:\n");
  for (const AdminCommand& c : admin_commands())
    std::fprintf(out, "  %s %s\n      %s\n", c.name, c.args, c.help);
}

}  // namespace wf::server
