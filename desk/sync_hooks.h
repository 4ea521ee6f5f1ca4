// What the dialogs need from the sign-in and the sync client: the sign-in state, the start
// notice received at sign-in, the traffic statistics, and the threads that change the
// account password and send feedback. The desk does not name the sync client: these read the
// entries of the desk's one services table (desk::DeskServices, desk/parts.h) that the
// program connects at start-up (shell/startup.cpp); tests set their own.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace wf::dialogs {

// Sign-in states (the sync client's values, sync/client.h).
inline constexpr int kSignedInLocal = -1;   // the local account, never synced
inline constexpr int kSignedInNone = 0;     // no sign-in ran (the local account opened directly)
inline constexpr int kSignedInOffline = 1;  // stored credentials, the server not reached
inline constexpr int kSignedInOnline = 2;   // signed in through the server

int sign_in_state();
int start_password_change(const char* new_password);
int start_feedback(const char* contact, const char* message);
void read_traffic(int64_t* upload, int64_t* download);
int received_notice(char* text, size_t capacity);  // the notice id, -1 when there is none
std::string signed_in_email();

}  // namespace wf::dialogs
