// The account image on the server: the objects a first download walks (root.frame,
// root.timeline, the month timelines, the Dir, Frame and Case files). Commits carry change
// records, and most of them change only an index (a new Frame enters its month timeline, a
// deleted case is marked removed there, a renamed Dir changes root.frame, a moved case its
// coordinates). Other machines apply those records to their own files; the server applies
// them to its stored image in the same way, inside the confirming transaction, so that a
// machine that downloads the whole store later sees every committed change.
//
// Works on a set of objects held expanded while one commit is confirmed (ImageSet); the keys
// are the normalised stamps of object_key().
#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "server/storage.h"
#include "sync/wire.h"

namespace wf::server {

// Server-only object keys (kinds that never travel, so no request can name them).
std::string root_frame_key();
std::string root_timeline_key();
std::string config_key();

// The key of a travelling object: the stamp with the removed mark cleared and the bytes that
// name nothing zeroed (for a month timeline only its year and month count).
std::string object_key(const wire::Stamp& stamp);

// Block-stream helpers: false when `stream` does not expand to between 1 and max bytes.
bool expand_body(const std::string& stream, size_t max, std::string* plain);
std::string compress_body(const std::string& plain);

// Objects of one account during one confirm: loaded on first use, written back at flush().
class ImageSet {
 public:
  ImageSet(StoreTx* tx, int32_t account) : tx_(tx), account_(account) {}
  // Stores an object as it travelled (the content of a commit record).
  void put(const std::string& key, const Object& obj);
  // Applies one change record to the index objects. Records of kinds the image does not hold
  // change nothing.
  void apply(const wire::ChangeRecord& rec);
  // Writes every changed object. 0 or kStoreError.
  int flush();

 private:
  struct Entry {
    Object obj;         // as stored (valid unless plain_only)
    std::string plain;  // expanded content when `expanded`
    bool expanded = false;
    bool dirty = false;
    bool present = false;
  };
  // The expanded content of an object of the given size, or nullptr when it is missing or
  // broken (then the record changes nothing).
  std::string* plain(const std::string& key, size_t size);
  std::string* month_timeline(const wire::Stamp& s, bool create);
  void timeline_add(const wire::Stamp& s);
  void timeline_mark_removed(const wire::Stamp& s);

  StoreTx* tx_;
  int32_t account_;
  std::map<std::string, Entry> entries_;
};

}  // namespace wf::server
