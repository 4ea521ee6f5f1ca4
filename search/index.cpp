// The search index (see index.h).
#include "search/index.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "cases/case_items.h"
#include "state/globals.h"
#include "store/datastore.h"
#include "store/records.h"

namespace wf::search {
namespace {

constexpr char kSeparator = '\n';  // no word holds it, so no match runs from one field on

// Measures a fixed-size record field through store::field_length, bounded by the field's size, so
// a field that fills its array is still read safely.
std::string_view field_view(const char* field, size_t cap) {
  return {field, store::field_length(field, cap)};
}

// rebuild and describe both use this one test, so the n-th name written after items_at is the n-th
// item that passes it here.
bool item_named(const store::ContentItem& item) {
  return item.kind != cases::kItemFree && item.name[0] != 0;
}

// The text of a case as the index keeps it: the markers that place items become separators.
void blank_markers(const char* text, int len, char* out) {
  // The output is the folded copy of the same text, so a marker keeps its place and length: it is
  // overwritten with separators, and text offsets still equal offsets in the stored text.
  for (int at = 0; at < len;) {
    uint32_t kind = 0;
    int bytes = 0;
    if (cases::marker_at(text, at, len, &kind, &bytes) >= 0) {
      std::memset(out + at, kSeparator, static_cast<size_t>(bytes));
      at += bytes;
    } else {
      ++at;
    }
  }
}

// The line of s that holds [from, to).
std::string_view line_around(std::string_view s, int from) {
  // Example: for "ab\ncd" and from 4, rfind gives 2, so b is 3; find gives npos, so e is 5 and the
  // line is "cd". A trailing '\r' is dropped so CRLF lines show cleanly.
  size_t b = s.rfind('\n', static_cast<size_t>(from));
  b = b == std::string_view::npos ? 0 : b + 1;
  size_t e = s.find('\n', static_cast<size_t>(from));
  if (e == std::string_view::npos) e = s.size();
  std::string_view line = s.substr(b, e - b);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

// shrink_to_fit asks for the storage back, so memory_bytes() can drop with it.
void Index::clear() {
  buffer_.clear();
  buffer_.shrink_to_fit();
  entries_.clear();
  entries_.shrink_to_fit();
  text_bytes_ = 0;
}

void Index::rebuild() {
  // The lock covers both passes, because the sizes counted in the first pass set where the second
  // pass writes.
  std::lock_guard<std::recursive_mutex> hold(shell::g_shell.desk_data_lock);
  // First the sizes, so that the buffer and the table are allocated once, exactly.
  size_t bytes = 0, count = 0, fields = 0;
  for (int d = 0; d < store::dir_count(); ++d) {
    for (int f = 0; f < store::frame_count(d); ++f) {
      const store::FrameRecord* fr = store::frame_record(d, f);
      if (fr == nullptr) continue;
      // The +1 is the separator that closes the field.
      bytes += field_view(fr->name, sizeof fr->name).size() + 1;
      ++count;
      ++fields;
      const int n = store::case_count(d, f);
      for (int k = 0; k < n; ++k) {
        const store::CaseRecord* r = store::case_record(d, f, k);
        if (r == nullptr) continue;
        bytes += field_view(r->title, sizeof r->title).size() + 1;
        bytes += static_cast<size_t>(cases::content_length(r)) + 1;
        fields += 2;
        for (const store::ContentItem& item : r->items)
          if (item_named(item)) {
            bytes += field_view(item.name, sizeof item.name).size() + 1;
            ++fields;
          }
        ++count;
      }
    }
  }
  // The buffer starts as all separators, so the byte that closes each field is already there and
  // put() only skips over it.
  std::string buffer(bytes, kSeparator);
  std::vector<Entry> entries;
  entries.reserve(count);
  size_t at = 0;
  // Folding keeps lengths, so exactly s.size() folded bytes are written before the separator.
  auto put = [&](std::string_view s) {
    fold_into(s, buffer.data() + at);
    at += s.size() + 1;
  };
  for (int d = 0; d < store::dir_count(); ++d) {
    for (int f = 0; f < store::frame_count(d); ++f) {
      const store::FrameRecord* fr = store::frame_record(d, f);
      if (fr == nullptr) continue;
      Entry e;
      e.dir = static_cast<int16_t>(d);
      e.frame = static_cast<int16_t>(f);
      e.begin = static_cast<uint32_t>(at);
      put(field_view(fr->name, sizeof fr->name));
      // A whiteboard entry has no text or items, so all three marks sit just past its name and its
      // span holds only the name.
      e.text_at = e.items_at = e.end = static_cast<uint32_t>(at);
      entries.push_back(e);
      const int n = store::case_count(d, f);
      for (int k = 0; k < n; ++k) {
        const store::CaseRecord* r = store::case_record(d, f, k);
        if (r == nullptr) continue;
        Entry c;
        c.dir = static_cast<int16_t>(d);
        c.frame = static_cast<int16_t>(f);
        c.kase = static_cast<int16_t>(k);
        // describe() compares this stamp, so a different case that has moved into slot k is not
        // taken for this one.
        c.own = r->own;
        c.begin = static_cast<uint32_t>(at);
        put(field_view(r->title, sizeof r->title));
        c.text_at = static_cast<uint32_t>(at);
        const int len = cases::content_length(r);
        put({r->text, static_cast<size_t>(len)});
        // Blanking runs after folding, over the folded bytes in place.
        blank_markers(r->text, len, buffer.data() + c.text_at);
        c.items_at = static_cast<uint32_t>(at);
        for (const store::ContentItem& item : r->items)
          if (item_named(item)) put(field_view(item.name, sizeof item.name));
        c.end = static_cast<uint32_t>(at);
        entries.push_back(c);
      }
    }
  }
  buffer_ = std::move(buffer);
  entries_ = std::move(entries);
  // Example: one board named "ab" gives bytes 3 and fields 1, so text_bytes_ is 2.
  text_bytes_ = bytes - fields;  // one separator closes each field
}

size_t Index::memory_bytes() const {
  // Capacity, not size, because it counts what is allocated.
  return buffer_.capacity() + entries_.capacity() * sizeof(Entry);
}

std::vector<Hit> Index::search(const Query& query) const {
  std::vector<Hit> hits;
  if (query.empty()) return hits;
  std::vector<Span> spans(query.words.size());
  const std::string& first_word = query.words[0];
  // One pass of the first word over the whole buffer finds the entries that may match; each
  // is then matched whole (every word, on whole characters) and skipped past.
  const size_t size = buffer_.size();
  size_t at = 0, i = 0;
  // Entries lie in buffer order with rising ends, so i only moves forward while memmem moves
  // through the buffer.
  while (at < size && i < entries_.size()) {
    const void* found =
        ::memmem(buffer_.data() + at, size - at, first_word.data(), first_word.size());
    if (found == nullptr) break;
    const size_t p = static_cast<size_t>(static_cast<const char*>(found) - buffer_.data());
    while (i < entries_.size() && entries_[i].end <= p) ++i;
    if (i == entries_.size()) break;
    const Entry& e = entries_[i];
    // The next memmem starts past this entry whether it matches or not, so an entry is tested at
    // most once.
    at = e.end;
    const std::string_view all(buffer_.data() + e.begin, e.end - e.begin);
    // spans are filled with each word's place, counted from e.begin.
    if (!match_all(all, query, spans.data())) {
      ++i;
      continue;
    }
    // The first word's first place names the field the row shows.
    Hit h;
    h.entry = static_cast<int>(i);
    h.length = spans[0].to - spans[0].from;
    // q is the first word's place in the whole buffer, compared with the entry's field boundaries
    // to pick the field.
    const uint32_t q = e.begin + static_cast<uint32_t>(spans[0].from);
    if (e.kase < 0) {
      h.field = Field::BoardName;
      h.offset = spans[0].from;
    } else if (q < e.text_at) {
      h.field = Field::Title;
      h.offset = spans[0].from;
    } else if (q < e.items_at) {
      h.field = Field::Text;
      h.offset = static_cast<int>(q - e.text_at);
    } else {
      // The named item it lies in (turned into its slot by describe()), and the place in it.
      h.field = Field::ItemName;
      // Counting separators between items_at and q gives the item's place among the named items
      // and the start of its name.
      uint32_t line_start = e.items_at;
      int line = 0;
      for (uint32_t b = e.items_at; b < q; ++b)
        if (buffer_[b] == kSeparator) {
          ++line;
          line_start = b + 1;
        }
      h.item = line;
      h.offset = static_cast<int>(q - line_start);
    }
    hits.push_back(h);
    ++i;
  }
  // Whiteboards first, cases after, each in store order.
  std::stable_partition(hits.begin(), hits.end(), [this](const Hit& h) {
    return entries_[static_cast<size_t>(h.entry)].kase < 0;
  });
  return hits;
}

Target Index::target(const Hit& hit) const {
  // An entry outside the table gives a Target with dir -1, which describe() treats as a failure.
  if (hit.entry < 0 || static_cast<size_t>(hit.entry) >= entries_.size()) return {};
  const Entry& e = entries_[static_cast<size_t>(hit.entry)];
  return Target{e.dir, e.frame, e.kase, e.own};
}

bool Index::describe(const Hit& hit, const Query& query, ResultLine* out) const {
  const Target t = target(hit);
  if (t.dir < 0) return false;
  // The records are read again under the lock because they may have changed since the rebuild.
  std::lock_guard<std::recursive_mutex> hold(shell::g_shell.desk_data_lock);
  const store::FrameRecord* fr = store::frame_record(t.dir, t.frame);
  if (fr == nullptr) return false;
  *out = ResultLine{};
  out->board = std::string(field_view(fr->name, sizeof fr->name));
  std::string_view field;
  if (t.kase < 0) {
    field = out->board;
  } else {
    const store::CaseRecord* r = store::case_record(t.dir, t.frame, t.kase);
    // A case that is gone, or whose slot now holds another stamp, makes the row fail.
    if (r == nullptr || std::memcmp(&r->own, &t.own, sizeof t.own) != 0) return false;
    out->title = std::string(field_view(r->title, sizeof r->title));
    switch (hit.field) {
      case Field::Title: field = out->title; break;
      case Field::Text: field = {r->text, static_cast<size_t>(cases::content_length(r))}; break;
      case Field::ItemName: {
        int named = 0;
        for (const store::ContentItem& item : r->items) {
          if (!item_named(item)) continue;
          // The slot is counted as in rebuild: only named items advance named.
          if (named++ == hit.item) {
            field = field_view(item.name, sizeof item.name);
            break;
          }
        }
        break;
      }
      case Field::BoardName: break;
    }
  }
  // A field shortened since the rebuild can leave the offset past its end, so the row fails.
  if (hit.offset > static_cast<int>(field.size())) return false;
  const std::string_view line = line_around(field, hit.offset);
  out->line = std::string(line);
  // Marks are found in the folded line; lengths are kept, so they hold for out->line. A word
  // without a place in the line gets no mark.
  const std::string folded_line = folded(line);
  for (const std::string& w : query.words) {
    const int at = find_word(folded_line, w);
    if (at >= 0) out->marks.push_back(Span{at, at + static_cast<int>(w.size())});
  }
  return true;
}

}  // namespace wf::search
