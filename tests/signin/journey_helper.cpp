// Helper of the journey under a virtual X server: in the program folder given, registers an
// account at the server given (as another machine would), opens it with the quick new case
// setting on, and uploads the store, so that the program under test can sign in to an
// account that has cloud data.
//   signin_journey_helper FOLDER LV1_PORT LV2_PORT EMAIL PASSWORD TLS_PIN
#include <cstdio>
#include <cstdlib>

#include "platform/paths.h"
#include "signin/flow.h"
#include "store/accounts.h"
#include "store/settings.h"
#include "sync/client.h"
#include "sync/frame.h"
#include "sync/net.h"
#include "sync/run.h"
#include "sync/service_address.h"

int main(int argc, char** argv) {
  using namespace wf;
  if (argc != 7) return 2;
  platform::set_program_folder(argv[1]);
  sync::ServiceAddress a{};
  std::snprintf(a.host, sizeof a.host, "127.0.0.1");
  a.lv1_port = std::atoi(argv[2]);
  a.lv2_port = std::atoi(argv[3]);
  a.tls = true;  // pinned to the server's certificate, as the other machine's server.cfg
  a.tls_pin = argv[6];
  sync::set_service_address(a);
  sync::SyncTiming t = sync::sync_timing();
  t.status_ms = 0;
  sync::set_sync_timing(t);
  sync::fill_client_info(false);
  store::load_account_table();
  signin::MessageLine msg;
  int sel = -1;
  bool new_code = false;
  if (signin::register_account(argv[4], "1", 1, argv[5], argv[5], &sel, &new_code, &msg) != 0 ||
      signin::sign_in(argv[4], argv[5], &sel, &msg) != 0) {
    std::fprintf(stderr, "helper: %s\n", msg.get().c_str());
    return 1;
  }
  store::settings().set_quick_new(true);
  store::save_settings(sel);
  sync::run_sync(sync::lv2());
  const bool done = sync::sync_status() == sync::kMsgUpDone;
  std::fflush(stdout);
  std::_Exit(done ? 0 : 1);
}
