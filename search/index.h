// The search index over every whiteboard of the loaded store: one buffer with the folded
// text of each whiteboard name and of each case (its title, its text with the item markers
// blanked out, the names of its pictures, files and links), and one small entry per
// whiteboard or case that says where its fields lie. Folding keeps lengths, so an offset in
// the buffer is an offset in the stored field. The desk rebuilds it from the records when
// the search box opens and again while it stays open, so what was typed (saved within a
// second) or synced is found.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "search/match.h"
#include "store/stamp.h"

namespace wf::search {

// Where a match lies.
enum class Field : uint8_t { BoardName, Title, Text, ItemName };

// One hit: the entry, the field, the first word's place in that field and the item slot of
// an item-name hit.
struct Hit {
  int entry = -1;
  Field field = Field::Text;
  int offset = 0;  // in the field as stored
  int length = 0;
  int item = -1;
};

// What a result row shows (GBK): the whiteboard's name, the case's title (empty for a
// whiteboard), the line that holds the match and the marked spans of the query's words in it.
struct ResultLine {
  std::string board;
  std::string title;
  std::string line;
  std::vector<Span> marks;  // in line
};

// Where a hit takes the user.
struct Target {
  int dir = -1, frame = -1, kase = -1;  // kase -1: the whiteboard itself
  store::Stamp own{};                   // the case's identity, to find it again
};

class Index {
 public:
  // Reads every whiteboard and case of store::g_store (under the desk data lock).
  void rebuild();
  void clear();
  // Every whiteboard and case that holds all words, whiteboards first, in store order.
  std::vector<Hit> search(const Query& query) const;
  // The row of a hit, read again from the records; false when the case is gone.
  bool describe(const Hit& hit, const Query& query, ResultLine* out) const;
  Target target(const Hit& hit) const;

  size_t entry_count() const { return entries_.size(); }
  // The bytes of the indexed fields as stored, and what the index holds in memory.
  size_t text_bytes() const { return text_bytes_; }
  size_t memory_bytes() const;

 private:
  struct Entry {
    int16_t dir = 0, frame = 0;
    int16_t kase = -1;  // -1: a whiteboard name
    store::Stamp own{};
    uint32_t begin = 0;     // title (or the whiteboard's name)
    uint32_t text_at = 0;   // text
    uint32_t items_at = 0;  // item names, one a line
    uint32_t end = 0;
  };
  std::string buffer_;
  std::vector<Entry> entries_;
  size_t text_bytes_ = 0;
};

}  // namespace wf::search
