// Stored paths and native paths.
//
// Records, formats and the wire keep paths the way every machine of an account shares them:
// relative to the program folder, with backslashes (".\\account\\local\\log"). Only at the
// file-system boundary does a stored path become a native one, through native_path().
#pragma once
#include <string>
#include <string_view>

namespace wf::platform {

// The program folder: the folder every stored path is relative to, without a trailing slash.
// In the build layout (build/bin, a portable copy) it is the folder of the running program
// file, so the data sits beside the programs. An installed copy keeps the user's data in
// installed_data_folder() instead, created on first use. Tests may point it elsewhere with
// set_program_folder.
const std::string& program_folder();
void set_program_folder(const std::string& folder);

// The folder that holds the running program file (from /proc/self/exe).
const std::string& executable_folder();

// True when the running program is an installed copy: its file lies in <prefix>/bin and
// <prefix>/lib/wrenfield (the capture program's folder) exists. The one test of the layout.
bool installed();
// The same test for a given executable folder.
bool is_installed_layout(const std::string& executable_folder);

// Where an installed copy keeps the user's data: $XDG_DATA_HOME/wrenfield when that is an
// absolute path, else <home>/.local/share/wrenfield. Empty when neither is known.
std::string installed_data_folder(const char* xdg_data_home, const char* home);

// The programs of the system that one of them starts or replaces.
enum class Program { kMain, kUpdate, kCapture };
// A program's file name in the running layout (names.h: the build names, or the installed ones).
const char* program_name(Program which);
// A program's native path: in the program folder in the build layout (where the data sits
// beside the programs); in <prefix>/bin (the capture program in <prefix>/lib/wrenfield) when
// installed.
std::string program_file(Program which);

// A stored path as a native one: backslashes become slashes; a relative path (".\\x", "x")
// is taken relative to the program folder; an absolute native path stays as it is.
std::string native_path(std::string_view stored);

// Creates one folder (not its parents) for a stored path; an existing folder is success.
// Returns 0 or -1.
int make_folder(std::string_view stored);

}  // namespace wf::platform
