// Saves that did not reach the disk: each failed write of a record is noted by the file it was
// for, a later successful write of the same file clears it, and one line tells the user what
// is still unsaved and why (a full disk, or a data folder that cannot be written). The desk
// shows that line on its notice strip while anything is unsaved; the auto-save retries.
#pragma once
#include <string>

namespace wf::store {

// What a stored file holds, for the notice.
enum class SavedThing { kCase, kFrame, kDir, kRoot, kJournal, kTimeline };

// A write of the file at this stored path failed (errno tells why: ENOSPC is a full disk,
// EACCES, EPERM and EROFS a folder that cannot be written); it stays noted until
// note_saved(path).
void note_save_failed(SavedThing what, const std::string& stored_path, int error);
void note_saved(const std::string& stored_path);
// An operation that wrote nothing because a write failed (a new case, a delete, a rename):
// it did not happen; the line tells so until the next successful save.
void note_refused(const char* what, int error);
// The number of files noted as unsaved, and the line for them or for the last refused
// operation ("" when none).
int unsaved_count();
std::string save_failure_notice();
// Forgets every note (a store freed for another account or a reload from disk).
void clear_save_failures();
// The data folder of the loaded store cannot be written (set by the load): failed writes are
// told as such whatever their error.
void set_read_only_folder(bool on);
bool read_only_folder();

// The line's texts (GBK at run time).
inline constexpr char kDiskFullText[] = "磁盘已满";
inline constexpr char kNotWritableText[] = "数据目录无法写入";
inline constexpr char kWriteFailedText[] = "写入失败";

}  // namespace wf::store
