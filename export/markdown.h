// All notes as text: one UTF-8 Markdown file per whiteboard of the loaded store, each case a
// section (its name, its text, its links as links), its pictures and files copied into a
// folder beside the file ("<whiteboard>.files") and referenced from the text.
#pragma once
#include <set>
#include <string>
#include <vector>

#include "store/records.h"

namespace wf::exporter {

enum MarkdownResult {
  kMarkdownOk = 0,
  kMarkdownUnwritable = -1,  // the output folder could not be made or written
};

struct MarkdownReport {
  int boards = 0;
  int cases = 0;
  int copied = 0;   // pictures and files copied beside the boards
  int missing = 0;  // pictures and files named by a case whose file could not be read
};

// One line of a note's text (UTF-8) as Markdown that reads back as the same text: the
// characters that would start emphasis, code, links, HTML or entities are escaped with a
// backslash, and so is what would make the line a heading, quote, list item, rule or code
// block (a leading #, >, -, +, *, =, "1." or "1)", leading spaces).
std::string escape_text(const std::string& utf8_line);
// A whiteboard or file name as a safe UTF-8 file name: no path separators, control or
// reserved characters, no leading dot, never empty.
std::string safe_file_name(const std::string& utf8);
// The folder beside a board's file that takes its pictures and files: its name, the names
// given out so far and what is to be copied under them.
struct ItemFolder {
  struct Copy {
    std::string from;  // native path of the source file
    std::string name;  // file name in the folder
  };
  std::string name;  // "<board>.files"
  std::set<std::string> taken;
  std::vector<Copy> copies;
};
// The Markdown section of one case (UTF-8): "## name", its text with each picture as an
// image, each file and link as a link. Pictures and files are given names in *folder.
std::string case_markdown(const store::CaseRecord& rec, ItemFolder* folder);
// Writes every whiteboard of the loaded store (store::g_store) into dir (a native path,
// created when missing). Nothing of the account is written.
int export_markdown(const std::string& dir, MarkdownReport* report);

}  // namespace wf::exporter
