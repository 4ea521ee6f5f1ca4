// Backup and restore of the program data through libarchive. The backup walks "account/"
// and "config.cfg" in a fixed order; the restore extracts into a side folder of the program
// folder, refuses unsafe entries as it meets them, checks every file against the manifest,
// and only then renames the data into place.
#include "export/backup.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"

namespace wf::exporter {
namespace {

namespace fs = std::filesystem;

constexpr char kAccountTop[] = "account";
constexpr char kGlobalSettings[] = "config.cfg";
constexpr size_t kMaxManifest = 16u << 20;

struct ArchiveFree {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct ArchiveReadFree {
  void operator()(archive* a) const { archive_read_free(a); }
};

std::string marker_text() {
  return "Wrenfield backup\nformat " + std::to_string(kBackupFormat) + "\n";
}

// What one file held: its length and CRC-32.
struct FileSum {
  long long size = 0;
  uint32_t crc = 0;
  bool operator==(const FileSum&) const = default;
};

uint32_t crc_of(const void* data, size_t n, uint32_t crc = 0) {
  return static_cast<uint32_t>(::crc32(crc, static_cast<const Bytef*>(data), static_cast<uInt>(n)));
}

std::string read_whole(const std::string& native, bool* ok) {
  std::ifstream in(native, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  *ok = static_cast<bool>(in) || in.eof();
  return bytes;
}

// ---- Writing ----

struct DataEntry {
  std::string rel;  // slash-separated, relative to the program folder
  bool folder = false;
};

// The program data's folders and regular files, in a fixed order (links are not followed).
std::vector<DataEntry> program_data(const std::string& program) {
  std::vector<DataEntry> entries;
  std::error_code ec;
  const fs::path top = fs::path(program) / kAccountTop;
  if (fs::is_directory(fs::symlink_status(top, ec))) {
    entries.push_back({kAccountTop, true});
    for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
      const fs::file_status st = it->symlink_status(ec);
      if (!fs::is_directory(st) && !fs::is_regular_file(st)) continue;
      const std::string rel = fs::relative(it->path(), program, ec).generic_string();
      if (!ec) entries.push_back({rel, fs::is_directory(st)});
    }
  }
  if (fs::is_regular_file(fs::symlink_status(fs::path(program) / kGlobalSettings, ec)))
    entries.push_back({kGlobalSettings, false});
  std::sort(entries.begin(), entries.end(),
            [](const DataEntry& a, const DataEntry& b) { return a.rel < b.rel; });
  return entries;
}

int write_entry(archive* a, const std::string& rel, const std::string& bytes, bool folder) {
  std::unique_ptr<archive_entry, void (*)(archive_entry*)> e(archive_entry_new(),
                                                             archive_entry_free);
  archive_entry_set_pathname(e.get(), rel.c_str());
  archive_entry_set_filetype(e.get(), folder ? AE_IFDIR : AE_IFREG);
  archive_entry_set_perm(e.get(), folder ? 0755 : 0644);
  archive_entry_set_size(e.get(), folder ? 0 : static_cast<la_int64_t>(bytes.size()));
  if (archive_write_header(a, e.get()) != ARCHIVE_OK) return -1;
  if (!folder && !bytes.empty() &&
      archive_write_data(a, bytes.data(), bytes.size()) != static_cast<la_ssize_t>(bytes.size()))
    return -1;
  return 0;
}

// ---- Restoring ----

// A path inside the archive that may be restored: relative, plain parts (no "", ".", ".."),
// no backslash, under "account/" or the global settings, or one of the two own entries.
bool safe_entry_path(const std::string& path) {
  if (path.empty() || path[0] == '/' || path.find('\\') != std::string::npos) return false;
  std::string p = path;
  if (p.back() == '/') p.pop_back();  // a folder entry may end with a slash
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find('/', start);
    if (end == std::string::npos) end = p.size();
    const std::string part = p.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return p == kAccountTop || p.rfind(std::string(kAccountTop) + "/", 0) == 0 ||
         p == kGlobalSettings || p == kBackupMarker || p == kBackupManifest;
}

// The program folder holds program data: a non-empty "account" folder (or anything else of
// that name).
bool holds_program_data(const std::string& program) {
  std::error_code ec;
  const fs::path top = fs::path(program) / kAccountTop;
  const fs::file_status st = fs::symlink_status(top, ec);
  if (!fs::exists(st)) return false;
  return !fs::is_directory(st) || !fs::is_empty(top, ec);
}

struct Extraction {
  std::map<std::string, FileSum> files;  // restored files, path -> what they hold
  std::string manifest;
  bool marker_seen = false;
  bool manifest_seen = false;
};

// Reads the data of the current entry into a new file of the side folder.
int extract_file(archive* a, const std::string& native, FileSum* sum) {
  const int fd = platform::file_create(native, false);
  if (fd < 0) return kBackupUnwritable;
  const void* block = nullptr;
  size_t n = 0;
  la_int64_t offset = 0;
  int rc = kBackupOk;
  for (;;) {
    const int r = archive_read_data_block(a, &block, &n, &offset);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK || offset != sum->size) {  // sparse holes are not ours either
      rc = kBackupDamaged;
      break;
    }
    if (platform::file_write_at(fd, block, n, offset) != 0) {
      rc = kBackupUnwritable;
      break;
    }
    sum->crc = crc_of(block, n, sum->crc);
    sum->size += static_cast<long long>(n);
  }
  if (rc == kBackupOk && platform::file_sync(fd) != 0) rc = kBackupUnwritable;
  ::close(fd);
  return rc;
}

// The whole text of the current entry (the marker and the manifest), at most `limit` bytes.
int entry_text(archive* a, size_t limit, std::string* text) {
  char buf[8192];
  for (;;) {
    const la_ssize_t n = archive_read_data(a, buf, sizeof buf);
    if (n < 0) return kBackupDamaged;
    if (n == 0) return kBackupOk;
    text->append(buf, static_cast<size_t>(n));
    if (text->size() > limit) return kBackupDamaged;
  }
}

int extract_entry(archive* a, archive_entry* e, const std::string& side, Extraction* x,
                  std::string* why) {
  const char* raw = archive_entry_pathname(e);
  const std::string path = raw ? raw : "";
  if (!x->marker_seen) {
    // The first entry says what the archive is; anything else is not one of ours.
    std::string text;
    if (path != kBackupMarker || archive_entry_filetype(e) != AE_IFREG ||
        entry_text(a, 256, &text) != kBackupOk || text != marker_text()) {
      *why = "not a backup of this program (or of a format it does not know)";
      return kBackupForeign;
    }
    x->marker_seen = true;
    return kBackupOk;
  }
  if (x->manifest_seen) {
    *why = "an entry follows the manifest";
    return kBackupDamaged;
  }
  const auto type = archive_entry_filetype(e);
  if (!safe_entry_path(path) || archive_entry_hardlink(e) != nullptr ||
      archive_entry_symlink(e) != nullptr || (type != AE_IFREG && type != AE_IFDIR) ||
      path == kBackupMarker || (path == kBackupManifest && type != AE_IFREG)) {
    *why = "unsafe entry \"" + path + "\"";
    return kBackupUnsafePath;
  }
  if (path == kBackupManifest) {
    x->manifest_seen = true;
    if (entry_text(a, kMaxManifest, &x->manifest) == kBackupOk) return kBackupOk;
    *why = "the manifest cannot be read";
    return kBackupDamaged;
  }
  const fs::path target = fs::path(side) / path;
  std::error_code ec;
  if (type == AE_IFDIR) {
    fs::create_directories(target, ec);
    if (ec) *why = "cannot write " + target.string();
    return ec ? kBackupUnwritable : kBackupOk;
  }
  if (x->files.count(path) != 0) {
    *why = "\"" + path + "\" is in the archive twice";
    return kBackupDamaged;
  }
  fs::create_directories(target.parent_path(), ec);
  FileSum& sum = x->files[path];
  const int rc = extract_file(a, target.string(), &sum);
  if (rc == kBackupDamaged) *why = "the archive is damaged at \"" + path + "\"";
  if (rc == kBackupUnwritable) *why = "cannot write " + target.string();
  return rc;
}

// The manifest names exactly the files extracted, with the same length and CRC-32.
bool manifest_matches(const Extraction& x) {
  std::map<std::string, FileSum> listed;
  std::istringstream in(x.manifest);
  std::string line;
  while (std::getline(in, line)) {
    unsigned crc = 0;
    long long size = -1;
    int used = 0;
    if (std::sscanf(line.c_str(), "%8x %lld %n", &crc, &size, &used) != 2 || used <= 0)
      return false;
    listed[line.substr(static_cast<size_t>(used))] = FileSum{size, crc};
  }
  return listed == x.files;
}

int extract_all(const std::string& file, const std::string& side, Extraction* x, std::string* why) {
  std::unique_ptr<archive, ArchiveReadFree> a(archive_read_new());
  archive_read_support_filter_gzip(a.get());
  archive_read_support_filter_none(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_filename(a.get(), file.c_str(), 1 << 16) != ARCHIVE_OK) {
    const char* error = archive_error_string(a.get());
    // A file that reads but is no archive libarchive knows is foreign, not damaged.
    if (::access(file.c_str(), R_OK) == 0) {
      *why = "not a backup of this program (or of a format it does not know)";
      return kBackupForeign;
    }
    *why = "cannot read the archive: " + std::string(error ? error : "");
    return kBackupDamaged;
  }
  for (;;) {
    archive_entry* e = nullptr;
    const int r = archive_read_next_header(a.get(), &e);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) {
      *why = x->marker_seen ? "the archive is damaged"
                            : "not a backup of this program (or of a format it does not know)";
      return x->marker_seen ? kBackupDamaged : kBackupForeign;
    }
    if (int rc = extract_entry(a.get(), e, side, x, why); rc != kBackupOk) return rc;
  }
  if (!x->marker_seen) {
    *why = "not a backup of this program (or of a format it does not know)";
    return kBackupForeign;
  }
  if (!x->manifest_seen || !manifest_matches(*x)) {
    *why = "the archive is incomplete or damaged (its files differ from its manifest)";
    return kBackupDamaged;
  }
  return kBackupOk;
}

// Renames the checked data from the side folder into the program folder.
int move_into_place(const std::string& side, const std::string& program) {
  std::error_code ec;
  const fs::path top = fs::path(program) / kAccountTop;
  if (fs::exists(fs::path(side) / kAccountTop)) {
    fs::remove(top, ec);  // an empty folder at most (holds_program_data said so)
    if (platform::file_rename((fs::path(side) / kAccountTop).string(), top.string()) != 0)
      return kBackupUnwritable;
  }
  if (fs::exists(fs::path(side) / kGlobalSettings) &&
      platform::file_rename((fs::path(side) / kGlobalSettings).string(),
                            (fs::path(program) / kGlobalSettings).string()) != 0)
    return kBackupUnwritable;
  platform::folder_sync(program);
  return kBackupOk;
}

}  // namespace

int write_backup(const std::string& file, BackupReport* report) {
  *report = BackupReport{};
  const std::string program = platform::program_folder();
  const std::vector<DataEntry> entries = program_data(program);
  if (entries.empty() || entries.front().rel != kAccountTop) return kBackupNoData;
  const std::string side = file + ".new" + std::to_string(::getpid());
  std::unique_ptr<archive, ArchiveFree> a(archive_write_new());
  archive_write_set_format_pax_restricted(a.get());
  archive_write_add_filter_gzip(a.get());
  if (archive_write_open_filename(a.get(), side.c_str()) != ARCHIVE_OK) return kBackupUnwritable;
  int rc = write_entry(a.get(), kBackupMarker, marker_text(), false);
  std::string manifest;
  for (const DataEntry& d : entries) {
    if (rc != 0) break;
    bool ok = true;
    const std::string bytes = d.folder ? std::string() : read_whole(program + "/" + d.rel, &ok);
    if (!ok) {
      rc = -1;
      break;
    }
    rc = write_entry(a.get(), d.rel, bytes, d.folder);
    if (d.folder) continue;
    char line[32];
    std::snprintf(line, sizeof line, "%08x %lld ", crc_of(bytes.data(), bytes.size()),
                  static_cast<long long>(bytes.size()));
    manifest += line + d.rel + "\n";
    report->files += 1;
    report->bytes += static_cast<long long>(bytes.size());
  }
  if (rc == 0) rc = write_entry(a.get(), kBackupManifest, manifest, false);
  if (archive_write_close(a.get()) != ARCHIVE_OK) rc = -1;
  a.reset();
  if (rc == 0) {
    // The finished archive reaches the disk before it takes the name.
    const int fd = ::open(side.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || platform::file_sync(fd) != 0) rc = -1;
    if (fd >= 0) ::close(fd);
  }
  if (rc == 0 && platform::file_rename(side, file) == 0) {
    platform::folder_sync(platform::folder_of(file));
    return kBackupOk;
  }
  platform::file_remove(side);
  return kBackupUnwritable;
}

int restore_backup(const std::string& file, BackupReport* report, std::string* why) {
  *report = BackupReport{};
  const std::string program = platform::program_folder();
  if (holds_program_data(program)) {
    *why = "the program folder " + program + " already holds program data";
    return kBackupNotEmpty;
  }
  const std::string side = program + "/.restore" + std::to_string(::getpid());
  std::error_code ec;
  fs::remove_all(side, ec);
  if (!fs::create_directory(side, ec)) {
    *why = "cannot write into " + program;
    return kBackupUnwritable;
  }
  Extraction x;
  int rc = extract_all(file, side, &x, why);
  if (rc == kBackupOk) {
    rc = move_into_place(side, program);
    if (rc != kBackupOk) *why = "cannot move the restored data into " + program;
  }
  fs::remove_all(side, ec);
  if (rc == kBackupOk) {
    report->files = static_cast<int>(x.files.size());
    for (const auto& [path, sum] : x.files) report->bytes += sum.size;
  }
  return rc;
}

}  // namespace wf::exporter
