// Program folder, the installed layout and the one conversion from stored (backslash) paths
// to native paths.
#include "platform/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>

#include "platform/names.h"

namespace wf::platform {
namespace {

// Turns stored paths into native ones and decides where the program folder is. The executable
// folder and the installed test are each computed once and cached in function statics. The program
// folder is chosen lazily under g_folder_lock on first use, unless a test has set it, and
// native_path joins every relative stored path onto it. In an installed layout the data folder is
// created with its parents before it is used.
std::mutex g_folder_lock;
std::string g_folder;

std::string folder_of_executable() {
  char buf[PATH_MAX];
  // readlink does not add a terminating zero, so the length it returns, not a terminator, marks
  // the end of the path.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string path(buf, static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // An executable directly in the root, such as /prog, keeps "/" as its folder rather than an
  // empty string.
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool is_folder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The prefix of an installed layout: the executable folder without its "/bin".
std::string prefix_of(const std::string& executable_folder) {
  // Callers pass a folder already known to end in "/bin", so dropping four characters turns
  // /usr/bin into /usr.
  return executable_folder.substr(0, executable_folder.size() - 4);
}

std::string library_folder(const std::string& executable_folder) {
  return prefix_of(executable_folder) + "/lib/" + names::kPackage;
}

const char* home_folder() {
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
  const struct passwd* pw = getpwuid(getuid());
  return pw ? pw->pw_dir : nullptr;
}

// Creates a folder with its missing parents, private to the user (0700, as the XDG base
// folders are). 0 or -1.
int make_folders(const std::string& path) {
  // The loop stops at each slash to create that parent in turn, and once more at the end of the
  // string for the full path. It starts after the first character, so a leading root is never
  // attempted. Existing parts (EEXIST) are passed over, and the final stat confirms the result is
  // a folder.
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    const std::string part = path.substr(0, at);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return -1;
  }
  return is_folder(path) ? 0 : -1;
}

// The program folder of a run that no test has pointed elsewhere.
std::string default_program_folder() {
  if (!installed()) return executable_folder();
  std::string data = installed_data_folder(std::getenv("XDG_DATA_HOME"), home_folder());
  // Without a home there is nowhere to keep data: the program folder then cannot be written
  // and the program opens read-only, as on any folder it cannot write.
  if (data.empty() || make_folders(data) != 0) return executable_folder();
  return data;
}

}  // namespace

const std::string& executable_folder() {
  static const std::string folder = folder_of_executable();
  return folder;
}

bool is_installed_layout(const std::string& executable_folder) {
  const size_t n = executable_folder.size();
  if (n < 4 || executable_folder.compare(n - 4, 4, "/bin") != 0) return false;
  return is_folder(library_folder(executable_folder));
}

bool installed() {
  static const bool yes = is_installed_layout(executable_folder());
  return yes;
}

std::string installed_data_folder(const char* xdg_data_home, const char* home) {
  std::string base;
  if (xdg_data_home && xdg_data_home[0] == '/') {
    base = xdg_data_home;
  } else if (home && home[0] == '/') {
    base = home;
    while (!base.empty() && base.back() == '/') base.pop_back();
    base += "/.local/share";
  } else {
    return {};
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  // Trailing slashes are trimmed but a root "/" is kept. So HOME /home/user/ yields
  // /home/user/.local/share/wrenfield, and an XDG_DATA_HOME of / yields /wrenfield.
  if (base.back() != '/') base += '/';
  return base + names::kPackage;
}

const char* program_name(Program which) {
  const bool in_system = installed();
  switch (which) {
    case Program::kMain: return in_system ? names::kInstalledMainProgram : names::kMainProgram;
    case Program::kUpdate:
      return in_system ? names::kInstalledUpdateProgram : names::kUpdateProgram;
    case Program::kCapture: return names::kCaptureProgram;
  }
  return names::kMainProgram;
}

std::string program_file(Program which) {
  if (!installed()) return native_path(program_name(which));
  const std::string& here = executable_folder();
  return (which == Program::kCapture ? library_folder(here) : here) + "/" + program_name(which);
}

const std::string& program_folder() {
  std::lock_guard<std::mutex> hold(g_folder_lock);
  // An empty folder means not yet chosen, so after set_program_folder("") the next call computes
  // the default again.
  if (g_folder.empty()) g_folder = default_program_folder();
  return g_folder;
}

void set_program_folder(const std::string& folder) {
  std::lock_guard<std::mutex> hold(g_folder_lock);
  g_folder = folder;
  while (g_folder.size() > 1 && g_folder.back() == '/') g_folder.pop_back();
}

std::string native_path(std::string_view stored) {
  std::string out(stored);
  for (char& c : out)
    if (c == '\\') c = '/';
  if (!out.empty() && out[0] == '/') return out;
  std::string_view rest(out);
  while (rest.size() >= 2 && rest[0] == '.' && rest[1] == '/') rest.remove_prefix(2);
  if (rest == ".") rest = {};
  std::string base = program_folder();
  if (rest.empty()) return base;
  if (base.back() != '/') base += '/';
  return base + std::string(rest);
}

int make_folder(std::string_view stored) {
  std::string path = native_path(stored);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) return 0;
  return -1;
}

}  // namespace wf::platform
