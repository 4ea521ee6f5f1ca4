// File helpers of the sync run: the one flush of a batch of replaced files, reading a stored
// file, status lines. Files are replaced by store::replace_stored_file (store/datastore.h).
#pragma once
#include <cstddef>
#include <string>

#include "sync/wire.h"

namespace wf::sync {

// Makes every file replaced with store::kFlushLater durable at once, before the step that
// records them as done (the "sync" stamp of a batch, the root files of a first download).
// A crash before that repeats the batch or the download, which writes the files again.
int flush_account_files();
// Reads exactly n bytes of a stored file from its start: 0, or -1 when it is missing or short.
int read_stored_exact(const std::string& stored, void* data, size_t n);
// A status line naming a stamp, through set_sync_status and the given output (the sign-in
// screen's message line may follow the sync status text).
void status(const char* message);
void status(const char* message, const wire::Stamp& s);

}  // namespace wf::sync
