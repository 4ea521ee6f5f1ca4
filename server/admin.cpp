// Operator commands. Texts given on the command line are UTF-8 and are stored as GBK, the
// text of the wire; listings print them back in UTF-8.
#include "server/admin.h"

#include <cstdlib>

#include "platform/gbk.h"
#include "server/release.h"
#include "server/service.h"

namespace wf::server {
namespace {

bool parse_version(const std::string& text, int* major, int* minor, int* patch) {
  char tail = 0;
  return std::sscanf(text.c_str(), "%d.%d.%d%c", major, minor, patch, &tail) == 3 && *major >= 0 &&
         *minor >= 0 && *patch >= 0;
}

// Runs body in one write transaction and reports a store failure.
template <class F>
int in_tx(Store& store, FILE* out, F body) {
  auto tx = store.begin(Access::kDurable);
  if (!tx) {
    std::fprintf(out, "cannot open the store\n");
    return 1;
  }
  int rc = body(*tx);
  if (rc != 0) return rc;
  if (tx->commit() != 0) {
    std::fprintf(out, "the store refused the change\n");
    return 1;
  }
  return 0;
}

int cmd_init(Store& store, const std::vector<std::string>&, FILE* out) {
  if (store.create_schema() != 0) {
    std::fprintf(out, "cannot create the schema\n");
    return 1;
  }
  std::fprintf(out, "schema ready (%s)\n", store.name());
  return 0;
}

int cmd_set_version(Store& store, const std::vector<std::string>& a, FILE* out) {
  int major, minor, patch;
  if (!parse_version(a[0], &major, &minor, &patch)) {
    std::fprintf(out, "version must be major.minor.patch\n");
    return 2;
  }
  return in_tx(store, out, [&](StoreTx& tx) {
    return tx.put_setting(kSetNewestVersion, a[0]) == 0 ? 0 : 1;
  });
}

int cmd_set_notice(Store& store, const std::vector<std::string>& a, FILE* out) {
  std::string text = platform::utf8_to_gbk(a[1]);
  if (text.size() > wire::kNoticeMax) {
    std::fprintf(out, "notice longer than %zu bytes\n", wire::kNoticeMax);
    return 2;
  }
  int id = std::atoi(a[0].c_str());
  return in_tx(store, out, [&](StoreTx& tx) {
    return tx.put_setting(kSetNoticeId, std::to_string(id)) == 0 &&
                   tx.put_setting(kSetNoticeText, text) == 0
               ? 0
               : 1;
  });
}

int cmd_clear_notice(Store& store, const std::vector<std::string>&, FILE* out) {
  return in_tx(store, out, [&](StoreTx& tx) {
    return tx.put_setting(kSetNoticeId, std::to_string(wire::kNoNotice)) == 0 ? 0 : 1;
  });
}

int cmd_add_release(Store& store, const std::vector<std::string>& a, FILE* out) {
  Release r;
  if (!parse_version(a[0], &r.major, &r.minor, &r.patch)) {
    std::fprintf(out, "version must be major.minor.patch\n");
    return 2;
  }
  r.object_key = a[1];
  r.size = a.size() > 2 ? std::atoll(a[2].c_str()) : 0;
  return in_tx(store, out, [&](StoreTx& tx) {
    if (tx.insert_release(r) != 0) return 1;
    // The newest version the first tier announces follows the newest release.
    std::string current;
    int major = 0, minor = 0, patch = 0;
    if (tx.get_setting(kSetNewestVersion, &current) == 0) parse_version(current, &major, &minor, &patch);
    if (wire::version_code(r.major, r.minor, r.patch) > wire::version_code(major, minor, patch))
      return tx.put_setting(kSetNewestVersion, a[0]) == 0 ? 0 : 1;
    return 0;
  });
}

int cmd_list_accounts(Store& store, const std::vector<std::string>&, FILE* out) {
  auto tx = store.begin(Access::kRead);
  std::vector<Account> accounts;
  if (!tx || tx->list_accounts(&accounts) != 0) {
    std::fprintf(out, "cannot read the accounts\n");
    return 1;
  }
  for (const Account& a : accounts) {
    int64_t objects = 0, commits = 0;
    tx->count_objects(a.id, &objects);
    tx->count_commits(a.id, &commits);
    std::fprintf(out, "%d\t%s\tobjects %lld\tcommits %lld\tup %lld\tdown %lld\n", a.id,
                 platform::gbk_to_utf8(a.email).c_str(), static_cast<long long>(objects),
                 static_cast<long long>(commits), static_cast<long long>(a.bytes_up),
                 static_cast<long long>(a.bytes_down));
  }
  return 0;
}

int cmd_registration(Store& store, const std::vector<std::string>& a, FILE* out) {
  if (a[0] != "on" && a[0] != "off") {
    std::fprintf(out, "registration takes on or off\n");
    return 2;
  }
  return in_tx(store, out, [&](StoreTx& tx) { return tx.put_setting(kSetRegistration, a[0]) == 0 ? 0 : 1; });
}

}  // namespace

const std::vector<AdminCommand>& admin_commands() {
  static const std::vector<AdminCommand> table = {
      {"init", "", "create the data folder's database or the PostgreSQL schema", 0, cmd_init},
      {"set-version", "MAJOR.MINOR.PATCH", "the newest program version the first tier announces", 1, cmd_set_version},
      {"set-notice", "ID TEXT", "the notice every sign-in hello carries", 2, cmd_set_notice},
      {"clear-notice", "", "no notice", 0, cmd_clear_notice},
      {"add-release", "MAJOR.MINOR.PATCH OBJECT-KEY [SIZE]", "register a release for the update program", 2, cmd_add_release},
      {"release-keygen", "SECRET-KEY-FILE", "make the release key pair (prints the public key)", 1, release::cmd_release_keygen},
      {"publish-release", "MAJOR.MINOR.PATCH PROGRAM OBJECTS BUCKET SECRET-KEY-FILE", "sign a program image, write it for the object store and register it", 5, release::cmd_publish_release},
      {"list-accounts", "", "every account with its objects, commits and traffic", 0, cmd_list_accounts},
      {"registration", "on|off", "accept or refuse new accounts", 1, cmd_registration},
  };
  return table;
}

int run_admin(Store& store, const std::string& name, const std::vector<std::string>& args, FILE* out) {
  for (const AdminCommand& c : admin_commands()) {
    if (name != c.name) continue;
    if (static_cast<int>(args.size()) < c.min_args) {
      std::fprintf(out, "usage: admin %s %s\n", c.name, c.args);
      return 2;
    }
    if (name != "init" && store.create_schema() != 0) {
      std::fprintf(out, "cannot create the schema\n");
      return 1;
    }
    return c.run(store, args, out);
  }
  std::fprintf(out, "unknown admin command %s\n", name.c_str());
  print_admin_help(out);
  return 2;
}

void print_admin_help(FILE* out) {
  std::fprintf(out, "admin commands:\n");
  for (const AdminCommand& c : admin_commands())
    std::fprintf(out, "  %-14s %-36s %s\n", c.name, c.args, c.help);
}

}  // namespace wf::server
