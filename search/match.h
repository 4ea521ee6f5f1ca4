// Matching of what the user types into the search box against GBK text, with no store and no
// window: the query is cut into words at spaces, Latin letters match without regard to case
// (ASCII and the full-width forms), and a word matches only where it starts on a whole
// character, so a Chinese word never matches the second half of one character and the
// first half of the next. Folding keeps every character's length, so offsets in folded text
// are offsets in the text as stored.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace wf::search {

// A query's words, each folded; empty when the query holds only spaces.
struct Query {
  std::vector<std::string> words;
  bool empty() const { return words.empty(); }
};

// Splits at ASCII spaces and the full-width space, folds each word.
Query parse_query(std::string_view gbk);

// The byte count of the GBK character at text[at] (1 or 2; a lead byte without a valid
// trail byte counts as one).
int char_bytes(std::string_view text, size_t at);

// Writes the folded form of text (same length) to out: A-Z and full-width Ａ-Ｚ become their
// small letters; everything else, trail bytes included, stays.
void fold_into(std::string_view text, char* out);
std::string folded(std::string_view text);

// The first offset >= from (from must start a character) where word occurs in folded text
// starting on a character, or -1.
int find_word(std::string_view folded_text, std::string_view word, size_t from = 0);

// A match's place: [from, to) in the text.
struct Span {
  int from = -1, to = -1;
};

// Whether every word of the query occurs in the folded text; spans (one per word, may be
// nullptr) get the first occurrence of each.
bool match_all(std::string_view folded_text, const Query& query, Span* spans);

}  // namespace wf::search
