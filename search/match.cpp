// The GBK-aware matching (see match.h).
#include "search/match.h"

#include <algorithm>
#include <cstring>

namespace wf::search {
namespace {

bool lead_byte(unsigned char c) { return c >= 0x81 && c <= 0xFE; }
bool trail_byte(unsigned char c) { return c >= 0x40 && c <= 0xFE && c != 0x7F; }

// The full-width letters: Ａ-Ｚ are A3 C1..DA, ａ-ｚ are A3 E1..FA.
constexpr unsigned char kFullWidthLead = 0xA3;
constexpr unsigned char kFullWidthCapitalA = 0xC1, kFullWidthCapitalZ = 0xDA;
constexpr unsigned char kFullWidthCaseStep = 0x20;

// The full-width space (A1 A1) parts words as the ASCII space does.
bool full_width_space(std::string_view s, size_t i) {
  return i + 1 < s.size() && static_cast<unsigned char>(s[i]) == 0xA1 &&
         static_cast<unsigned char>(s[i + 1]) == 0xA1;
}

}  // namespace

int char_bytes(std::string_view text, size_t at) {
  if (at + 1 < text.size() && lead_byte(static_cast<unsigned char>(text[at])) &&
      trail_byte(static_cast<unsigned char>(text[at + 1])))
    return 2;
  return 1;
}

void fold_into(std::string_view text, char* out) {
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (char_bytes(text, i) == 2) {
      unsigned char t = static_cast<unsigned char>(text[i + 1]);
      if (c == kFullWidthLead && t >= kFullWidthCapitalA && t <= kFullWidthCapitalZ)
        t = static_cast<unsigned char>(t + kFullWidthCaseStep);
      out[i] = static_cast<char>(c);
      out[i + 1] = static_cast<char>(t);
      i += 2;
    } else {
      out[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
      i += 1;
    }
  }
}

std::string folded(std::string_view text) {
  std::string out(text.size(), '\0');
  fold_into(text, out.data());
  return out;
}

Query parse_query(std::string_view gbk) {
  Query q;
  size_t i = 0;
  while (i < gbk.size()) {
    while (i < gbk.size() && (gbk[i] == ' ' || full_width_space(gbk, i)))
      i += gbk[i] == ' ' ? 1 : 2;
    size_t end = i;
    while (end < gbk.size() && gbk[end] != ' ' && !full_width_space(gbk, end))
      end += static_cast<size_t>(char_bytes(gbk, end));
    if (end > gbk.size()) end = gbk.size();
    if (end > i) q.words.push_back(folded(gbk.substr(i, end - i)));
    i = end;
  }
  return q;
}

int find_word(std::string_view text, std::string_view word, size_t from) {
  if (word.empty() || from > text.size()) return -1;
  // `start` walks the character starts; a hit counts only where it lands on one.
  size_t start = from;
  size_t at = from;
  while (at + word.size() <= text.size()) {
    const void* hit = ::memmem(text.data() + at, text.size() - at, word.data(), word.size());
    if (hit == nullptr) return -1;
    const size_t p = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
    // A byte below 0x40 is never part of a two-byte character, so the byte after the last
    // one before p starts a character: walk from there rather than from `start`.
    size_t anchor = p;
    while (anchor > start && static_cast<unsigned char>(text[anchor - 1]) >= 0x40) --anchor;
    start = std::max(start, anchor);
    while (start < p) start += static_cast<size_t>(char_bytes(text, start));
    if (start == p) return static_cast<int>(p);
    at = start;  // the hit began inside a character: look on from the next one
  }
  return -1;
}

bool match_all(std::string_view folded_text, const Query& query, Span* spans) {
  if (query.empty()) return false;
  for (size_t w = 0; w < query.words.size(); ++w) {
    const int at = find_word(folded_text, query.words[w], 0);
    if (at < 0) return false;
    if (spans) spans[w] = Span{at, at + static_cast<int>(query.words[w].size())};
  }
  return true;
}

}  // namespace wf::search
