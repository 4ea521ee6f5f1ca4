// Two machines and one real sync server on loopback: each machine is a program folder of its
// own; switching to a machine forgets everything the process holds in memory (as a program
// start would) and points the program folder at it. The server runs in this process on
// ephemeral ports with an in-memory store.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/net.h"
#include "server/service.h"
#include "server/storage.h"
#include "signin/flow.h"
#include "store/records.h"

namespace wf::signin::testing {

class LoopbackServer {
 public:
  // Plain TCP, or TLS with the given PEM certificate and key files.
  explicit LoopbackServer(std::string tls_cert = "", std::string tls_key = "");
  ~LoopbackServer();
  void stop();
  void start();
  int lv1_port() const { return lv1_; }
  int lv2_port() const { return lv2_; }

 private:
  std::unique_ptr<server::Store> store_;
  std::unique_ptr<server::Service> service_;
  std::unique_ptr<server::Server> server_;
  std::string tls_cert_, tls_key_;
  int lv1_ = 0, lv2_ = 0;
};

// A relay on loopback in front of the server's second tier: it passes bytes both ways until
// cut() is called; after that, whatever the client sends next is swallowed and the connection
// ends on both sides, as a connection lost while a request was on its way. It keeps every
// byte it passed (the loopback traffic as a capture would see it).
class CuttingRelay {
 public:
  explicit CuttingRelay(int target_port);
  ~CuttingRelay();
  int port() const { return port_; }
  void cut() { cut_.store(true); }
  // Every byte passed so far, both ways, in the order it arrived.
  std::string captured();

 private:
  void serve();
  void relay(int client);
  int listener_ = -1, port_ = 0, target_port_;
  std::atomic<bool> cut_{false}, stop_{false};
  std::thread thread_;
  std::mutex capture_lock_;
  std::string capture_;
};

// Points the client's second tier at a port of this machine (the first tier stays).
void point_second_tier_at(int port);

// Points the client at a port where nothing listens.
void point_client_nowhere();
void point_client_at(const LoopbackServer& s);

struct Machine {
  std::string folder;
};

class TwoMachines : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Forgets the process's state and makes m the running machine (no account open).
  void switch_to(Machine& m);
  // Registers on the running machine (the account stays unopened).
  void register_here(const std::string& email, const std::string& password);
  // Signs in on the running machine; expects the account to open. Returns the message.
  std::string sign_in_here(const std::string& email, const std::string& password,
                           int expect = kOpened);
  // Runs a whole sync run on the running machine; reloads the store when the run asks for a
  // rebuild. Returns the status line it ended with.
  std::string sync_here();
  // Forgets the in-memory store and loads it again from disk.
  void reload();

  // The account's data tree ("0" and "1") of a machine: stored path -> bytes.
  std::map<std::string, std::vector<uint8_t>> tree(const Machine& m);
  // The running account's data folder (native).
  std::string data_folder();

  std::unique_ptr<LoopbackServer> server_;
  Machine a_, b_;
  std::string base_;
};

// Store helpers on the running machine.
int add_post(int dir, int frame, const char* title, const char* text);
void set_post_text(int dir, int frame, int kase, const char* text);
// A picture of w x h pixels entered as a new object of the account; returns its stamp.
store::Stamp add_picture(int w, int h, uint32_t colour);
// The case titles of a Frame, in order.
std::vector<std::string> titles(int dir, int frame);
std::string text_of(int dir, int frame, int kase);

}  // namespace wf::signin::testing
