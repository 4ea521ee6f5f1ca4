// The record of unsaved files and its notice line.
#include "store/save_report.h"

#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>

namespace wf::store {
namespace {

struct Unsaved {
  SavedThing what;
  int error;
};

std::mutex g_lock;
std::map<std::string, Unsaved> g_unsaved;  // by stored path
int g_last_error = 0;
std::string g_refused;  // the last refused operation, until the next successful save

bool g_read_only = false;

const char* why(int error) {
  if (g_read_only) return kNotWritableText;
  if (error == ENOSPC || error == EDQUOT) return kDiskFullText;
  if (error == EACCES || error == EPERM || error == EROFS) return kNotWritableText;
  return kWriteFailedText;
}

}  // namespace

void note_save_failed(SavedThing what, const std::string& stored_path, int error) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_unsaved[stored_path] = Unsaved{what, error};
  g_last_error = error;
}

void note_saved(const std::string& stored_path) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_unsaved.erase(stored_path);
  g_refused.clear();
}

void note_refused(const char* what, int error) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_last_error = error;
  g_refused = std::string(why(error)) + "：" + what + "未能完成，已保持原样";
}

int unsaved_count() {
  std::lock_guard<std::mutex> hold(g_lock);
  return static_cast<int>(g_unsaved.size());
}

std::string save_failure_notice() {
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_unsaved.empty()) return g_refused;
  int cases = 0, boards = 0, other = 0;
  for (const auto& [path, u] : g_unsaved) {
    if (u.what == SavedThing::kCase)
      ++cases;
    else if (u.what == SavedThing::kFrame)
      ++boards;
    else
      ++other;
  }
  std::string what;
  char part[64];
  if (cases > 0) {
    std::snprintf(part, sizeof part, "%d 个便签", cases);
    what += part;
  }
  if (boards > 0) {
    std::snprintf(part, sizeof part, "%s%d 个白板", what.empty() ? "" : "、", boards);
    what += part;
  }
  if (other > 0) {
    std::snprintf(part, sizeof part, "%s%d 个目录或索引文件", what.empty() ? "" : "、", other);
    what += part;
  }
  char line[256];
  std::snprintf(line, sizeof line, "%s：%s未能保存，程序会自动重试，请勿关闭", why(g_last_error),
                what.c_str());
  return line;
}

void set_read_only_folder(bool on) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_read_only = on;
}

bool read_only_folder() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_read_only;
}

void clear_save_failures() {
  std::lock_guard<std::mutex> hold(g_lock);
  g_unsaved.clear();
  g_refused.clear();
  g_last_error = 0;
}

}  // namespace wf::store
