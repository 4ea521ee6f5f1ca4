// The server program's command line: where the data lives (SQLite in --data, or PostgreSQL),
// where it listens, its TLS identity, the limits, and the admin commands. server_main() is the
// whole program.
#pragma once
#include <string>
#include <vector>

#include "server/net.h"
#include "server/service.h"

namespace wf::server {

struct Options {
  std::string data_dir;  // SQLite: DIR/server.db
  std::string pg;        // PostgreSQL connection string (takes the place of --data)
  int pg_pool = 8;
  ListenConfig listen;
  ServerConfig server;
  std::string port_file;   // written once both ports are bound: "lv1 N\nlv2 M\n"
  bool plain = false;      // plain TCP (old clients); else TLS with listen.tls_cert/tls_key,
                           // or the data folder's own certificate
  std::string oss_config;  // the "oss.cfg" shared with the update program
  std::string objects;     // release objects; the object endpoint serves them when given
  int object_port = 9920;
  bool help = false;
  std::string admin;  // admin command name, empty to serve
  std::vector<std::string> admin_args;
};

// Parses argv. 0, or -1 with a message in *error.
int parse_options(int argc, char** argv, Options* out, std::string* error);
void print_help(const char* program);
int server_main(int argc, char** argv);

inline constexpr char kDatabaseFile[] = "server.db";

}  // namespace wf::server
