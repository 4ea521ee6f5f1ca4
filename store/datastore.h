// The in-memory store of the signed-in account and the operations that change it.
//
// While an account is signed in, g_store holds the root record, the Dir records with their
// open files, the Frame records, and the case table of (Dir, Frame, case) positions. The
// records are the working copy: every operation below updates the files at once and enters
// its change into the journal (journal.h) and new objects into their month timeline
// (timeline.h). Positions are plain indexes: Dir i is slot i of the root record, Frame j of
// Dir i is slot j of Dir record i, case k is slot k of the Frame record.
//
// The case table covers 100 x 100 x 1000 positions but only costs memory for Frames that
// hold cases: each Frame's case slots are allocated when its first record is put in.
//
// Locking: the desk and the ticker change the records under the desk data lock
// (state/globals.h); the frame loop's rebuild (free + load) runs under the sync lock. The
// operations here take no lock of their own except the journal's and the timeline's.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "store/records.h"

namespace wf::store {

// A (Dir, Frame, case) position. Operations that fail put a negative code in the field
// that failed (and leave the later fields -1).
struct Position {
  int dir = -1;
  int frame = -1;
  int kase = -1;
};

// The case records of one Frame, allocated only when the Frame holds one.
struct CaseSlots {
  std::array<std::unique_ptr<CaseRecord>, kCaseSlots> records;
};

struct DirSlot {
  DirRecord rec{};
  int fd = -1;           // the Dir record file, open while the store is loaded
  bool damaged = false;  // its file is missing or could not be read: nothing is written to it
  bool unsaved = false;  // the last rewrite of its file failed: the next one is whole
  // Per Frame: the last rewrite of its file failed, so the file may differ from the record
  // and the next change rewrites it whole instead of patching it.
  std::array<bool, kFrameSlots> frame_unsaved{};
  std::array<std::unique_ptr<FrameRecord>, kFrameSlots> frames;
  std::array<std::unique_ptr<CaseSlots>, kFrameSlots> cases;
};

struct DataStore {
  RootRecord root{};
  int root_fd = -1;  // "root.frame", open while the store is loaded
  std::array<DirSlot, kDirSlots> dirs;
  bool loaded = false;
  int unreadable = 0;         // record files the last load could not read (left on disk)
  bool local_account = true;  // set by the sign-in: the local account (never synced)
  // The whiteboard the desk shows.
  std::atomic<int32_t> cur_dir{0};
  std::atomic<int32_t> cur_frame{0};
};

inline DataStore g_store;

// Load results. The codes below -1 name what a single record file lacked; the load itself
// no longer fails on them (see load_store), but load_cases and the checks still use them.
constexpr int kLoadCreated = 1;       // a new tree was made ("工作台" / "我的白板")
constexpr int kLoadNoRoot = -1;       // root record cannot be opened, rebuilt or created
constexpr int kLoadNoDir = -2;        // a Dir record file is missing
constexpr int kLoadNoFrame = -3;      // a Frame file is missing
constexpr int kLoadNoCase = -4;       // a case file is missing
constexpr int kLoadShort = -5;        // a file is shorter than its record
constexpr int kLoadBadCount = -6;     // a count exceeds its table, or the file is longer
                                      // than its record, or its stamps do not match
constexpr int kLoadWriteFailed = -7;  // the new tree could not be written

// The line the program shows when a load left record files unread (GBK at run time).
inline constexpr char kUnreadableNotice[] = "有 %d 个项目无法读取，文件已原样保留在磁盘上";

// Loads the signed-in account's store from the data root (stamp.h). Loads the timeline
// first when it is not loaded for this data root.
//
// A record file that is missing, short, longer than its record or inconsistent (counts
// above their tables, stamps that do not name the file) is skipped: its position stays
// empty (a null record), the file is left on disk byte for byte, nothing is ever written to
// it, and g_store.unreadable counts it. Everything else opens. With repair (the sign-in of
// an e-mail account), Frames and cases whose files are missing, and whose stamps the
// timeline confirms, are removed from their lists (and the removals journaled); damaged
// files are never removed. A case listed twice (a move cut short) keeps its first place.
// A missing or damaged root record is rebuilt from the Dir files present (a damaged one is
// first renamed aside with a ".damaged" suffix). Returns 0, kLoadCreated, kLoadNoRoot or
// kLoadWriteFailed.
int load_store(bool repair);
// Loads the store of the data root as load_store does, but writes nothing at all: no tree is
// created, no root rebuilt, no side file removed, no list repaired, and the store is marked
// read-only (every later change is refused or reported unsaved). For readers that must leave
// the account as it is (the headless export). 0 or kLoadNoRoot (no readable root record).
int load_store_read_only();
// The line the program shows when the data folder cannot be written: the store opens
// read-only (nothing is repaired or rebuilt, every change is refused or reported unsaved).
inline constexpr char kReadOnlyNotice[] = "数据目录只读，更改不会被保存";
// Files the last load could not read, and the one-line notice for them and for a read-only
// data folder (empty when none).
int unreadable_count();
std::string unreadable_notice();
// The first position (d, f) with a loaded Frame record, or {-1, -1, -1}.
Position first_loaded_frame();
// Closes the open files and frees every record (waits for a running repair pass first).
void free_store();

// Called by load_store for the local account: is_new = 1 when it is about to create a new
// tree, 0 otherwise. The sync client sets it to start its local-account report.
using LoadReportHook = void (*)(int is_new);
void set_load_report_hook(LoadReportHook hook);

// Record access; nullptr for an empty or out-of-range position.
DirRecord* dir_record(int dir);
FrameRecord* frame_record(int dir, int frame);
CaseRecord* case_record(int dir, int frame, int kase);
int dir_count();           // the root record's count
int frame_count(int dir);  // 0 for an empty position
int case_count(int dir, int frame);

// Results of the operations below (each says which it gives). The values are fixed, and a
// value means different things for different operations, so some names share one.
enum StoreResult {
  kStoreOk = 0,
  kStoreDirsFull = -1,        // new_dir: 20 Dirs exist
  kStoreCasesFull = -1,       // new_case: 100 cases
  kStoreNoFrame = -2,         // no such Frame (new_case, save_frame, put_case, move_case)
  kStoreBadName = -2,         // new_dir: no name, or longer than 20 bytes
  kStoreEmptySlot = -2,       // find_frame: a Frame slot below the count is empty
  kStoreLastFrame = -2,       // delete_frame: the only Frame of Dir 0
  kStoreFull = -3,            // new_frame: 20 Frames; put_case, move_case: 1000 cases
  kStoreDirNameTaken = -3,    // new_dir: the name exists
  kStoreWriteFailed = -4,     // a file is missing or could not be written
  kStoreFrameNameTaken = -5,  // new_frame: the name exists
};

// New Dir: the index, or -1 (20 Dirs exist), -2 (no name or longer than 20 bytes),
// -3 (the name exists), -4 (a file could not be written).
int new_dir(const char* name);
// Index or -1.
int find_dir(const char* name);
// Index, -1 when absent, -2 when a Frame slot below the count is empty.
int find_frame(int dir, const char* name);

// New Frame with the given stamp (nullptr: a new stamp of kind 0x7FF1). Position (dir, j),
// or frame = -3 (20 Frames exist), -5 (the name exists), -1 (no such Dir), -4 (a file could
// not be written).
Position new_frame(int dir, const char* name, const Stamp* stamp = nullptr);
// 0, or -1 (no such Frame), -4 (the Frame file is missing or could not be written: the
// Frame keeps its old name, in memory too, and nothing is journaled).
int rename_frame(int dir, int frame, const char* name);
// 0, -1 (the Dir has no Frame or no such Frame), -2 (the only Frame of Dir 0), -4 (the Dir's
// file could not be written: the Frame stays, in memory too, and nothing is journaled).
int delete_frame(int dir, int frame);
// 0, -2 (the Dir has no Frame / no such Frame), -4 (the Frame file is missing: not created).
int save_frame(int dir, int frame);

// Reads every CaseRecord of the Frame from disk into the case table: 0, or -1 (no such
// Frame), -4 (a case file is missing or damaged; its position is left empty).
int load_cases(int dir, int frame);
// New case: position (dir, frame, k), or kase = -1 (100 cases), -2 (no such Frame),
// -4 (the file could not be written). The stamp gets its serial from the timeline.
Position new_case(int dir, int frame, const char* title, const Stamp& stamp);
// 0, -1 (no record at that position), -4 (the case file has gone missing, or the write
// failed: the file keeps its old bytes and the failure is noted until a save succeeds; the
// caller keeps the case marked modified so that the auto-save tries again).
int save_case(int dir, int frame, int kase);

// Deleting a case: removes the identity and the record (closing up the list), saves the
// Frame, then journals the delete and the Frame and marks the stamp removed in its timeline.
// The case's files stay on disk. 0, -1 (no such case) or -4 (the Frame could not be written:
// the case stays where it was, in memory too, and nothing is journaled).
int delete_case(int dir, int frame, int kase);
// Writes again every Dir and Frame whose last write failed, and the journal entries that did
// not reach "log" (the auto-save pass calls it each round; case records are retried through
// their modified flags). Returns how many are still unsaved. Failed writes are noted for the
// notice line (save_report.h: save_failure_notice()).
int retry_unsaved();
// Takes a case out of a Frame in memory (identity and record, closing up the list); the
// caller journals and saves the Frame. 0 or -1.
int take_case(int dir, int frame, int kase, std::unique_ptr<CaseRecord>* out);
// Appends a record (and its identity) to a Frame in memory; the caller journals and saves.
// Position, or kase = -3 (1000 cases), -2 (no such Frame).
Position put_case(int dir, int frame, std::unique_ptr<CaseRecord> rec);
// Moves a case to the end of another Frame's list with the stored position (x, y), saving
// both Frames: the destination first, then the source, so that a crash between them leaves
// the case listed twice (the next load keeps one) and never on neither. The caller
// journals and saves the case. Position in the destination, or kase = -3 (1000 cases),
// -2 (no such case or Frame, or the same Frame), -4 (the destination could not be saved:
// nothing moved).
Position move_case(int from_dir, int from_frame, int kase, int to_dir, int to_frame, int x, int y);
// Rewrites the Frame's case list (identities and records) in the given order: order[i] is
// the old slot that moves to slot i; it must be a permutation of 0 ... count - 1. 0 or -1.
int reorder_cases(int dir, int frame, const int* order, int n);

// The stored path of a Dir's record file ("0\\frame\\" + the name from its stamp).
std::string dir_file_path(const Stamp& dir_stamp);
// The stored path of "root.frame".
std::string root_file_path();

// ---- Replacing stored files ----

// When a replacement reaches the disk: before replace_stored_file returns, or with the next
// flush of the account's files (the sync run makes a batch of downloads durable at once
// before it records the batch as done; a crash before that repeats the batch).
enum ReplaceFlush { kFlushNow = 0, kFlushLater = 1 };
// Writes n bytes as the whole stored file through a side file and a rename (a failed write
// leaves the old file; folders are not made here), then the loaded store's open record
// files follow the new file (reopen_held_file). 0 or -1.
int replace_stored_file(const std::string& stored, const void* data, size_t n,
                        ReplaceFlush flush = kFlushNow);
// For a file that nothing in force names yet (what a first download writes before its root
// files): written in place when it does not exist yet, with no side file and no rename; a
// file that exists is replaced as by replace_stored_file. 0 or -1.
int write_unlisted_file(const std::string& stored, const void* data, size_t n,
                        ReplaceFlush flush = kFlushNow);
// After the stored file was replaced: root.frame and the Dir files the loaded store holds
// open are opened again when they are that file. Takes the desk data lock.
void reopen_held_file(const std::string& stored);

}  // namespace wf::store
