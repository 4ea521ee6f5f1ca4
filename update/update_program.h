// The update program: start-up (single instance, settings, client-info block), the window
// with its message line and paced percentage, the sign-in server's connect / hello / receive
// threads, and the download thread.
#pragma once
#include <cstdint>

#include <vector>

#include "update/update_config.h"
#include "update/update_install.h"
#include "update/update_session.h"

namespace wf::update {

inline constexpr int kWindowWidth = 500;
inline constexpr int kWindowHeight = 200;
inline constexpr int kBarWidth = 400;
inline constexpr int kBarHeight = 30;
inline constexpr int kBarX = 30;
inline constexpr int kBarY = 120;
inline constexpr uint32_t kWindowColour = 0x151515;
inline constexpr uint32_t kBarBackColour = 0x272727;
inline constexpr uint32_t kBarColour = 0x00A800;
inline constexpr uint32_t kTextColour = 0xFCFCFC;
inline constexpr uint32_t kPageColour = 0xEBEBEC;
inline constexpr int kMessageX = 30;
inline constexpr int kMessageY = 45;
inline constexpr int kMessageLineStep = 20;
inline constexpr int kPercentX = 445;
inline constexpr int kPercentY = 125;
inline constexpr int kFrameRate = 30;
inline constexpr int kWaitStepMs = 200;
inline constexpr char kWindowTitle[] = "Wrenfield Update...";
inline constexpr char kFontFace[] = "微软雅黑";
inline constexpr char kEchoPage[] = "http://ip.wrenfield.net/";
inline constexpr char kEchoStart[] = "<dd class=\"fz24\">";
inline constexpr char kEchoEnd[] = "</dd>";

// Fills the system facts of the client-info block (the language is added with the settings).
void fill_client_info(Session* s);

// Starts the connect thread for the sign-in server (it starts the hello and receive threads).
void start_signin_connection(Session* s);

// The download thread's work: public address, client library, connection, a wait of at most
// signin_wait_ms for the version (else state kStateNoServer and the unreachable text), the
// download with the trusted keys. Returns 1 when the client library failed to start (the
// process ends with 1), else 0.
int download_work(Session* s, const std::vector<PublicKey>& keys);
// download_work after the public address: client library, connection, wait, download.
int download_steps(Session* s, const std::vector<PublicKey>& keys);

// Opens the 500 x 200 window, centred, with its two images; the start text, percentage 0.
void open_update_window(Session* s);
// One step of the percentage: the received share of the image while it downloads, 100 once
// installed; it stays where a failure found it.
void advance_percent(Session* s);
// Draws one frame of the update window onto the page (window and images made beforehand).
void draw_update_frame(const Session& s);

// The program: returns its exit code.
int update_main();

}  // namespace wf::update
