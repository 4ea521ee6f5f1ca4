// The change journal: the list of 128-byte change records that the sync client sends to the
// server, held in memory and in the file "log" under the data root.
//
// Every operation is serialised by the journal lock (called from the main thread, the
// sign-in thread, the repair pass and the sync threads), so no record is torn or lost.
// Appending merges with earlier entries of the same object: a delete cancels a pending new,
// a modify after a modify adds nothing, a move overwrites the pending move's position, and a
// timeline check is entered once.
#pragma once
#include <cstddef>
#include <vector>

#include "store/datastore.h"
#include "store/records.h"

namespace wf::store {

// Results of the journal's calls (each says which it gives).
enum JournalResult {
  kJournalOk = 0,
  kJournalUnknownClass = -1,  // journal_append: no such class
  kJournalNoObject = -2,      // nothing at the position
  kJournalWriteFailed = -3,   // "log" could not be written (the entries stay in memory)
};

// Fills a change record for the object at pos (the class says which field of pos counts)
// and enters it. name: the new name for a rename. stamp: the object's stamp for a timeline
// check and for a picture (class 4). Returns 0, -1 (unknown class), -2 (no object at pos),
// -3 ("log" could not be written; the entry stays in the list).
int journal_append(uint8_t op, uint8_t cls, Position pos, const char* name = nullptr,
                   const Stamp* stamp = nullptr);

// Fills a record as journal_append would, without entering it (an operation that enters its
// record only once its files are written). Returns as journal_append.
int journal_fill(ChangeRecord* rec, uint8_t op, uint8_t cls, Position pos,
                 const char* name = nullptr, const Stamp* stamp = nullptr);
// An entry that could not be written stays in the list, and "log" is written whole at the
// next append; this does it now (the auto-save pass, through retry_unsaved). 0 or -3.
int journal_retry_unsaved();

// Reads "log" into the list. Returns the number of records, 0 when there is no file. A file
// that fails its checks (empty, a partial last entry, an entry no append makes) keeps every
// whole sound entry: the damaged file is renamed aside (".damaged"), the kept entries become
// the new "log", journal_notice() says so once, and a full comparison with the cloud is
// owed ("log.compare") until journal_settle_with_store has entered it. A damaged file that
// cannot be renamed aside is never written over (appends then stay in memory).
int journal_load();
// The line about the last load or settle (empty when the journal was sound).
inline constexpr char kJournalDamagedNotice[] =
    "同步日志已损坏，已保留其中完好的记录，原文件已另存；下次同步时将与云端全面核对";
std::string journal_notice();
// True when an entry of "log" could have been written by an append (all-zero entries, the
// cancelled ones, count).
bool change_record_sound(const ChangeRecord& rec);
// After an e-mail account's store has loaded (load_store with repair): when a full
// comparison is owed, or a case changed since the last sync (the time a sync wrote to the
// "sync" file) has no entry
// (entries were lost though "log" passed its checks, e.g. cut short at a whole entry),
// enters the comparison as ordinary records for the next sync: a timeline check for every
// case and Frame, every Frame and Dir sent whole (item count; Dirs also new and rename,
// which the cloud takes as they are), and a modify for every case changed since the last
// sync. *compared tells whether it ran. 0, or -3 when "log" could not take every record
// (the comparison stays owed). Nothing for the local account.
int journal_settle_with_store(bool* compared = nullptr);
bool journal_compare_owed();
// Zero-fills every list entry with the same class and object as rec, in memory and at its
// place in "log". Returns the number of entries cancelled.
int journal_cancel_matching(const ChangeRecord& rec);
// Deletes "log" and empties the list.
void journal_delete();
// Enters a password change (operation 6) as the sync client makes it: zero stamp, content
// size the password's length. 0 or -3.
int journal_append_password(const char* password);

// Enters a record made elsewhere (the sync client's merged lists and conflict copies),
// merging as journal_append does. 0 or -3.
int journal_append_record(const ChangeRecord& rec);
// True when a (not cancelled) entry of that operation, class and object is in the list.
bool journal_has_pending(uint8_t op, uint8_t cls, const Stamp& stamp);

// A commit sends the entries the list holds when it begins: journal_begin_send marks them
// (and returns their number), so that later edits are appended as entries of their own
// instead of merging into an entry already on its way. journal_remove_sent(n) then removes
// exactly those n entries, keeping every later one in memory and in "log" (0 or -3);
// journal_end_send drops the mark after a failed commit (the entries stay).
size_t journal_begin_send();
void journal_end_send();
int journal_remove_sent(size_t n);

// A copy of the list (the sync client sends it in order).
std::vector<ChangeRecord> journal_entries();
size_t journal_size();
// Empties the in-memory list without touching "log" (when the store is freed).
void journal_clear_memory();

// The stored path of "log".
std::string journal_path();

}  // namespace wf::store
