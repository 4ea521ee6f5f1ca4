// The server program: options, the store, both tiers, signals.
#include "server/options.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <asio.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "server/admin.h"
#include "server/object_endpoint.h"
#include "server/tls_identity.h"

namespace wf::server {
namespace {

// Parses a whole decimal string within [min, max]. strtoll sets errno on overflow, end == start
// means no digits, and any character after the number (as in "12x") fails. strtoll skips leading
// white space and takes a sign, so " +12" passes.
bool to_int(const std::string& s, long long min, long long max, long long* out) {
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(s.c_str(), &end, 10);
  if (errno != 0 || end == s.c_str() || *end != '\0' || v < min || v > max) return false;
  *out = v;
  return true;
}

// Splits at commas and drops empty items: "a,,b," gives {"a", "b"} and "" gives nothing. The loop
// runs while from <= size, so the last item is taken even without a trailing comma.
std::vector<std::string> split_list(const std::string& s) {
  std::vector<std::string> out;
  size_t from = 0;
  while (from <= s.size()) {
    size_t comma = s.find(',', from);
    if (comma == std::string::npos) comma = s.size();
    if (comma > from) out.push_back(s.substr(from, comma - from));
    from = comma + 1;
  }
  return out;
}

// A --pg connection string wins over --data. Otherwise the data folder is created if it is
// missing, and the SQLite file kDatabaseFile inside it is opened.
std::unique_ptr<Store> open_store(const Options& o, std::string* error) {
  if (!o.pg.empty()) return open_pg_store(o.pg, o.pg_pool, error);
  std::error_code ec;
  std::filesystem::create_directories(o.data_dir, ec);
  if (ec) {
    *error = "cannot create the data folder " + o.data_dir + ": " + ec.message();
    return nullptr;
  }
  return open_sqlite_store((std::filesystem::path(o.data_dir) / kDatabaseFile).string(), error);
}

}  // namespace

// Reads argv in order, so a repeated option keeps its last value, then checks how the options
// combine. Returns 0, or -1 with *error set for the first problem found.
int parse_options(int argc, char** argv, Options* o, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument as this option's value and moves i past it, so a value is never read
    // as an option.
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) {
        *error = a + " needs a value";
        return false;
      }
      *out = argv[++i];
      return true;
    };
    auto number = [&](long long min, long long max, long long* out) {
      std::string v;
      if (!value(&v)) return false;
      if (!to_int(v, min, max, out)) {
        *error = a + ": " + v + " is not a number from " + std::to_string(min) + " to " +
                 std::to_string(max);
        return false;
      }
      return true;
    };
    long long n = 0;
    std::string v;
    if (a == "--help" || a == "-h") {
      o->help = true;
    } else if (a == "--data") {
      if (!value(&o->data_dir)) return -1;
    } else if (a == "--pg") {
      if (!value(&o->pg)) return -1;
    } else if (a == "--pg-pool") {
      if (!number(1, 256, &n)) return -1;
      o->pg_pool = static_cast<int>(n);
    } else if (a == "--bind") {
      if (!value(&o->listen.bind)) return -1;
    } else if (a == "--lv1-port") {
      if (!number(0, 65535, &n)) return -1;
      o->listen.lv1_port = static_cast<int>(n);
    } else if (a == "--lv2-port") {
      if (!number(0, 65535, &n)) return -1;
      o->listen.lv2_port = static_cast<int>(n);
    } else if (a == "--lv2-list") {
      if (!value(&v)) return -1;
      // Each item must be a dotted IPv4 address; the first one that is not ends parsing.
      o->server.lv2_list = split_list(v);
      for (const std::string& address : o->server.lv2_list) {
        asio::error_code ec;
        asio::ip::make_address_v4(address, ec);
        if (ec) {
          *error = "--lv2-list: " + address + " is not a dotted IPv4 address";
          return -1;
        }
      }
    } else if (a == "--store-threads") {
      if (!number(1, 64, &n)) return -1;
      o->listen.store_threads = static_cast<int>(n);
    } else if (a == "--picture-max") {
      // The upper bound 1 << 31 is 2 GiB.
      if (!number(1, 1LL << 31, &n)) return -1;
      o->server.limits.picture_max = n;
    } else if (a == "--idle-timeout") {
      if (!number(1, 86400, &n)) return -1;
      o->server.idle_timeout_s = static_cast<int>(n);
    } else if (a == "--signin-timeout") {
      if (!number(1, 3600, &n)) return -1;
      o->server.signin_timeout_s = static_cast<int>(n);
    } else if (a == "--max-connections-per-address") {
      if (!number(1, 1000000, &n)) return -1;
      o->server.max_connections_per_address = static_cast<int>(n);
    } else if (a == "--commit-lease") {
      if (!number(1, 86400, &n)) return -1;
      o->server.commit_lease_s = static_cast<int>(n);
    } else if (a == "--oss-config") {
      if (!value(&o->oss_config)) return -1;
    } else if (a == "--objects") {
      if (!value(&o->objects)) return -1;
    } else if (a == "--object-port") {
      if (!number(0, 65535, &n)) return -1;
      o->object_port = static_cast<int>(n);
    } else if (a == "--tls-cert") {
      if (!value(&o->listen.tls_cert)) return -1;
    } else if (a == "--tls-key") {
      if (!value(&o->listen.tls_key)) return -1;
    } else if (a == "--plain") {
      o->plain = true;
    } else if (a == "--port-file") {
      if (!value(&o->port_file)) return -1;
    } else if (a == "--fast-hash") {
      o->server.fast_password_hash = true;
    } else if (a == "--quiet") {
      o->server.quiet = true;
    } else if (a == "admin") {
      if (i + 1 >= argc) {
        *error = "admin needs a command";
        return -1;
      }
      // Every argument after the admin command belongs to it, so options written after it are not
      // parsed here.
      o->admin = argv[++i];
      for (++i; i < argc; ++i) o->admin_args.push_back(argv[i]);
    } else {
      *error = "unknown option " + a;
      return -1;
    }
  }
  // Help alone needs no store; every other run needs one of the two stores.
  if (!o->help && o->data_dir.empty() && o->pg.empty()) {
    *error = "give --data DIR (SQLite) or --pg CONNINFO (PostgreSQL)";
    return -1;
  }
  if (o->listen.tls_cert.empty() != o->listen.tls_key.empty()) {
    *error = "--tls-cert and --tls-key go together";
    return -1;
  }
  if (o->plain && !o->listen.tls_cert.empty()) {
    *error = "--plain serves without TLS: leave out --tls-cert and --tls-key";
    return -1;
  }
  // Without --tls-cert and without --plain, TLS needs an identity from the data folder, which a
  // --pg run without --data lacks. Admin commands open no listener, so they are exempt.
  if (!o->help && !o->plain && o->listen.tls_cert.empty() && o->data_dir.empty() &&
      o->admin.empty()) {
    *error = "with --pg, give --tls-cert FILE and --tls-key FILE (or --plain)";
    return -1;
  }
  // The object endpoint checks signatures with the access key of the storage file, so serving
  // objects needs that file. Admin commands receive both paths through AdminEnv instead.
  if (!o->help && !o->objects.empty() && o->oss_config.empty() && o->admin.empty()) {
    *error = "--objects needs --oss-config FILE (the access key the requests are signed with)";
    return -1;
  }
  return 0;
}

// Writes the usage text to stdout, then the admin commands' help. The defaults it prints are fixed
// text and are not read from the option structures.
void print_help(const char* program) {
  std::printf(
      "usage: %s --data DIR [options]            serve both tiers\n"
      "       %s --data DIR admin COMMAND [ARGS]  operator commands\n"
      "\n"
      "  --data DIR              data folder; the SQLite store DIR/%s is created on first start\n"
      "  --pg CONNINFO           use a PostgreSQL database instead (libpq connection string)\n"
      "  --pg-pool N             PostgreSQL connections of this process (default 8)\n"
      "  --bind ADDRESS          address to listen on (default 0.0.0.0)\n"
      "  --lv1-port N            first tier port (default 9910; 0 = any free port)\n"
      "  --lv2-port N            second tier port (default 9911; 0 = any free port)\n"
      "  --lv2-list A,B,...      second-tier IPv4 addresses handed out by e-mail hash\n"
      "                          (default: the local address the client reached)\n"
      "  --tls-cert FILE         PEM certificate (and chain) both tiers serve TLS with\n"
      "  --tls-key FILE          its PEM key; without both, the server makes a self-signed\n"
      "                          certificate in DIR/%s on first start and prints its\n"
      "                          SHA-256 fingerprint (kept in DIR/%s) for server.cfg's tls_pin\n"
      "  --plain                 plain TCP instead of TLS (only for clients with tls = off)\n"
      "  --port-file FILE        write the bound ports (\"lv1 N\", \"lv2 M\" and \"objects K\" "
      "lines)\n"
      "  --oss-config FILE       the update program's oss.cfg (access key, endpoints, buckets)\n"
      "  --objects DIR           serve the release objects of DIR (publish-release writes them)\n"
      "                          on the object endpoint, for the update program\n"
      "  --object-port N         object endpoint port (default 9920; 0 = any free port)\n"
      "  --picture-max BYTES     largest picture accepted (default 33554432)\n"
      "  --idle-timeout SECONDS  close silent signed-in connections (default 180)\n"
      "  --signin-timeout SECONDS  a connection not signed in must complete each request\n"
      "                          within this (default 10)\n"
      "  --max-connections-per-address N   past it the address's oldest idle connection is\n"
      "                          closed for a new one (default 512)\n"
      "  --commit-lease SECONDS  an open commit older than this may be taken over (default 300)\n"
      "  --store-threads N       threads doing store work (default 4)\n"
      "  --fast-hash             cheapest password hashing (tests and benchmarks only)\n"
      "  --quiet                 no log lines\n"
      "\n",
      program, program, kDatabaseFile, kTlsCertFile, kTlsFingerprintFile);
  print_admin_help(stdout);
}

int server_main(int argc, char** argv) {
  Options o;
  std::string error;
  // Exit status is 2 for a bad command line, 1 for any failure while starting, and 0 after help or
  // a clean stop.
  if (parse_options(argc, argv, &o, &error) != 0) {
    std::fprintf(stderr, "%s\n(--help lists the options)\n", error.c_str());
    return 2;
  }
  if (o.help) {
    print_help(argv[0]);
    return 0;
  }
  // Admin commands never create a data folder or a database: only init does.
  if (!o.admin.empty() && o.admin != "init" && o.pg.empty() &&
      !std::filesystem::exists(std::filesystem::path(o.data_dir) / kDatabaseFile)) {
    std::fprintf(stderr, "no database in %s (is --data right? 'admin init' creates one)\n",
                 o.data_dir.c_str());
    return 1;
  }
  // Admin commands reach this point too, with the store opened but no schema created here.
  std::unique_ptr<Store> store = open_store(o, &error);
  if (!store) {
    std::fprintf(stderr, "cannot open the store: %s\n", error.c_str());
    return 1;
  }
  // Admin commands run against the store and return. Nothing below runs for them: no schema, TLS
  // or listeners.
  if (!o.admin.empty())
    return run_admin(*store, o.admin, o.admin_args, stdout, AdminEnv{o.oss_config, o.objects});
  // The schema is created at every start of the server.
  if (store->create_schema() != 0) {
    std::fprintf(stderr, "cannot create the store's schema\n");
    return 1;
  }
  // One process owns an SQLite file, so no commit reservation can outlive a crash there.
  if (o.pg.empty()) {
    // This happens only when a durable transaction opens; a failure to begin one is passed over.
    if (auto tx = store->begin(Access::kDurable)) {
      tx->clear_commit_owners();
      tx->commit();
    }
  }
  // With SIGPIPE ignored, a write to a socket the peer has closed returns an error instead of
  // ending the process.
  signal(SIGPIPE, SIG_IGN);
  // Every connection is a descriptor: take as many as the system allows this process.
  struct rlimit files {};
  // Raises only the soft limit, up to the hard one. A failure is ignored, and the server runs with
  // the limit it has.
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  // With neither --plain nor a given certificate, data_folder_identity fills tls_cert and tls_key
  // from the data folder. parse_options has already refused this case when --data is absent.
  if (!o.plain && o.listen.tls_cert.empty() &&
      data_folder_identity(o.data_dir, &o.listen.tls_cert, &o.listen.tls_key, &error) != 0) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  if (!o.plain) {
    // The fingerprint clients pin: printed, and kept beside the data for scripts.
    const std::string fingerprint = certificate_file_fingerprint(o.listen.tls_cert);
    // An empty fingerprint means the certificate file could not be read, so the program ends
    // before binding.
    if (fingerprint.empty()) {
      std::fprintf(stderr, "cannot read the TLS certificate %s\n", o.listen.tls_cert.c_str());
      return 1;
    }
    std::printf("TLS certificate SHA-256 fingerprint: %s\n", fingerprint.c_str());
    std::fflush(stdout);
    if (!o.data_dir.empty()) {
      const std::string file = (std::filesystem::path(o.data_dir) / kTlsFingerprintFile).string();
      // The fingerprint is written to a temporary file and renamed over the old one, so a reader
      // sees either the previous fingerprint or the whole new one. Write and rename results are
      // not checked.
      std::ofstream(file + ".tmp") << fingerprint << "\n";
      std::rename((file + ".tmp").c_str(), file.c_str());
    }
  }
  // Service holds the store and Server holds the service, both by reference. Both are declared
  // after the store, so they are destroyed before it.
  Service service(*store, o.server);
  Server server(service, o.listen);
  // Both tiers are bound before the object endpoint, so a bind failure ends the program before any
  // serving thread starts.
  if (server.listen(&error) != 0) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  // The object endpoint, when release objects are to be served.
  std::unique_ptr<ObjectEndpoint> objects;
  if (!o.objects.empty()) {
    ObjectEndpointConfig oc;
    oc.bind = o.listen.bind;
    oc.port = o.object_port;
    oc.objects = o.objects;
    oc.quiet = o.server.quiet;
    if (object_access_from_config(o.oss_config, &oc.access, &error) != 0) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    // The endpoint reads the release list from the same store. objects is declared after the
    // server, so its destructor, which stops and joins its thread, runs before the server, service
    // and store are destroyed.
    objects = std::make_unique<ObjectEndpoint>(*store, oc);
    if (objects->listen(&error) != 0) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    // Returns once the accept loop runs, or after about one second.
    objects->start();
    service.log("serving release objects of %s on %s:%d", o.objects.c_str(), oc.bind.c_str(),
                objects->port());
  }
  // Written after every port is bound, so ports requested as 0 appear with their real numbers. The
  // temporary file and rename keep a reader from seeing half a file.
  if (!o.port_file.empty()) {
    std::string tmp = o.port_file + ".tmp";
    {
      std::ofstream f(tmp);
      f << "lv1 " << server.lv1_port() << "\nlv2 " << server.lv2_port() << "\n";
      if (objects) f << "objects " << objects->port() << "\n";
    }
    std::rename(tmp.c_str(), o.port_file.c_str());
  }
  service.log("serving: lv1 on %s:%d, lv2 on %s:%d, store %s, %s", o.listen.bind.c_str(),
              server.lv1_port(), o.listen.bind.c_str(), server.lv2_port(), store->name(),
              o.plain ? "plain TCP" : "TLS");
  // SIGINT and SIGTERM stop the loop; the sessions then end and the store closes.
  asio::io_context signals_io;
  asio::signal_set signals(signals_io, SIGINT, SIGTERM);
  // The handler runs on signal_thread. Server::stop may be called from any thread and makes
  // server.run() below return.
  signals.async_wait([&](const asio::error_code&, int) { server.stop(); });
  std::thread signal_thread([&] { signals_io.run(); });
  // Blocks this thread until stop().
  server.run();
  if (objects) objects->stop();
  // Ends signals_io.run() whether or not a signal came, so the join below returns.
  signals_io.stop();
  signal_thread.join();
  service.log("stopped");
  return 0;
}

}  // namespace wf::server
