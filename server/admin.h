// The operator's command line: a table of small commands on the store (create the schema,
// the newest version and the notice, releases (publish, list, withdraw), accounts (list,
// reset a password, delete), registration on or off, the whole configuration at a glance).
// One more command is one function and one table row. Every command but init refuses a
// store that holds no schema: a mistyped data folder is reported, never silently created.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "server/storage.h"

namespace wf::server {

// What the commands may need besides the store: the "oss.cfg" shared with the update
// program (buckets, access keys, endpoints) and the folder of release objects that the
// server's object endpoint serves. Empty: not given.
struct AdminEnv {
  std::string oss_config;
  std::string objects;
};

struct AdminCommand {
  const char* name;
  const char* args;  // usage of the arguments
  const char* help;
  int min_args;
  // Runs the command; messages go to out. Returns the process exit code.
  int (*run)(Store& store, const std::vector<std::string>& args, const AdminEnv& env, FILE* out);
};

// Exit codes of the commands.
inline constexpr int kAdminOk = 0;
inline constexpr int kAdminFailed = 1;  // the store, a file or the input refused the work
inline constexpr int kAdminUsage = 2;   // unknown command, too few or malformed arguments

const std::vector<AdminCommand>& admin_commands();
// Runs `name` with its arguments. Unknown names and too few arguments give kAdminUsage.
int run_admin(Store& store, const std::string& name, const std::vector<std::string>& args,
              FILE* out, const AdminEnv& env = {});
void print_admin_help(FILE* out);

}  // namespace wf::server
