// File helpers of the sync run: whole-file replacement through a side file (a failed write
// leaves the old file), with the loaded store's open record files moved over to the new one.
#pragma once
#include <cstddef>
#include <string>

#include "sync/wire.h"

namespace wf::sync {

// Writes n bytes as the whole stored file (folders are not made here). 0 or -1.
int replace_stored_file(const std::string& stored, const void* data, size_t n);
// After a file was replaced: the loaded store's open record files follow it.
int reopen_store_files(const std::string& stored);
// The same without waiting for the disk: the file still replaces the old one in one rename,
// and flush_account_files() makes every such write durable at once before the step that
// records them as done (the "sync" stamp of a batch, the root files of a first download).
// A crash before that repeats the batch or the download, which writes the files again.
int replace_stored_file_deferred(const std::string& stored, const void* data, size_t n);
int flush_account_files();
// Reads exactly n bytes of a stored file from its start: 0, or -1 when it is missing or short.
int read_stored_exact(const std::string& stored, void* data, size_t n);
// A status line naming a stamp, through set_sync_status and the given output (the sign-in
// screen's message line may follow the sync status text).
void status(const char* message);
void status(const char* message, const wire::Stamp& s);

}  // namespace wf::sync
