// The operator's command line: a table of small commands on the store (create the schema,
// set the newest version and the notice, register a release, list accounts, switch
// registration on or off). One more command is one function and one table row.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "server/storage.h"

namespace wf::server {

struct AdminCommand {
  const char* name;
  const char* args;   // usage of the arguments
  const char* help;
  int min_args;
  // Runs the command; messages go to out. Returns the process exit code.
  int (*run)(Store& store, const std::vector<std::string>& args, FILE* out);
};

const std::vector<AdminCommand>& admin_commands();
// Runs `name` with its arguments. Unknown names and too few arguments give 2.
int run_admin(Store& store, const std::string& name, const std::vector<std::string>& args, FILE* out);
void print_admin_help(FILE* out);

}  // namespace wf::server
