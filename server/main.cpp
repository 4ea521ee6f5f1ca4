// WrenfieldServer: both tiers of the sync service in one program (see options.cpp).
#include "server/options.h"

int main(int argc, char** argv) { return wf::server::server_main(argc, argv); }
