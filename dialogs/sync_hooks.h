// What the dialogs need from the sign-in and the sync client: the sign-in state, the start
// notice received at sign-in, the traffic statistics, and the threads that change the
// account password and send feedback. They come from the sync client (sync/client.h,
// sync/frame.h, sync/run.h); a hook set here replaces the client's call (tests).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace wf::dialogs {

// Sign-in states.
inline constexpr int kSignedInLocal = -1;    // the local account, never synced
inline constexpr int kSignedInOffline = 1;   // stored credentials, the server not reached
inline constexpr int kSignedInOnline = 2;    // signed in through the server

struct SyncHooks {
  // The current sign-in state.
  int (*sign_in_state)() = nullptr;
  // Starts the password change with its own copy of the new password; 0 started.
  int (*change_password)(const char* new_password) = nullptr;
  // Starts the feedback request with copies of both texts; 0 started, negative failed.
  int (*send_feedback)(const char* contact, const char* message) = nullptr;
  // The last statistics reply: upload and download bytes (0 until a reply arrived).
  void (*traffic)(int64_t* upload, int64_t* download) = nullptr;
  // The notice received at sign-in: its id (-1 none) and its "提醒：%s" text.
  int (*notice)(char* text, size_t capacity) = nullptr;
};

inline SyncHooks g_sync_hooks;

int sign_in_state();
int start_password_change(const char* new_password);
int start_feedback(const char* contact, const char* message);
void read_traffic(int64_t* upload, int64_t* download);
int received_notice(char* text, size_t capacity);   // the notice id, -1 when there is none
std::string signed_in_email();

}  // namespace wf::dialogs
