// A backup of the whole program data in one archive (libarchive, gzip-compressed pax tar):
// every account folder ("account/": records, timelines, pictures, journals, settings, the
// account table) and the global "config.cfg", with a marker entry that names the format
// and a closing manifest of every file's size and CRC-32. A restore takes such an archive
// into a program folder that holds no program data yet and leaves every file byte for
// byte as it was backed up.
#pragma once
#include <string>

namespace wf::exporter {

constexpr int kBackupFormat = 1;
inline constexpr char kBackupMarker[] = "wrenfield-backup.txt";      // the first entry
inline constexpr char kBackupManifest[] = "wrenfield-manifest.txt";  // the last entry

enum BackupResult {
  kBackupOk = 0,
  kBackupNoData = -1,      // backup: the program folder holds no account folder
  kBackupUnwritable = -2,  // the archive or the restored files could not be written
  kBackupDamaged = -3,     // restore: not readable as an archive, or a file differs from
                           // the manifest
  kBackupForeign = -4,     // restore: no marker, or a format this program does not know
  kBackupUnsafePath = -5,  // restore: an absolute path, a ".." part, a link or a special
                           // file, or a path outside the program data
  kBackupNotEmpty = -6,    // restore: the program folder already holds program data
};

struct BackupReport {
  int files = 0;
  long long bytes = 0;
};

// Writes the archive of the program folder's data to `archive` (a native path; written to a
// side file and renamed into place). Reads the program data only.
int write_backup(const std::string& archive, BackupReport* report);
// Restores the archive into the program folder: every entry is extracted into a side folder
// and checked against the marker and the manifest first; only a complete and sound archive
// is renamed into place. On any failure nothing of the program folder is changed and *why
// holds one line for the user.
int restore_backup(const std::string& archive, BackupReport* report, std::string* why);

}  // namespace wf::exporter
