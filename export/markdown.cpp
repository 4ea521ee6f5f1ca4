// The Markdown export: walks the loaded store's whiteboards and cases, turns each case's GBK
// text and items into a Markdown section, and writes one file per whiteboard with a folder
// of copied pictures and files beside it.
#include "export/markdown.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "cases/case_items.h"
#include "platform/files.h"
#include "platform/gbk.h"
#include "platform/paths.h"
#include "store/datastore.h"
#include "store/stamp.h"

namespace wf::exporter {
namespace {

// "（无标题）" in UTF-8 (narrow literals are GBK).
constexpr char kUntitled[] = "\xEF\xBC\x88\xE6\x97\xA0\xE6\xA0\x87\xE9\xA2\x98\xEF\xBC\x89";
constexpr char kUnnamedBoard[] = "whiteboard";

std::string utf8_field(const char* field, size_t cap) {
  return platform::gbk_to_utf8(std::string_view(field, store::field_length(field, cap)));
}

// Characters that mean something anywhere in a line of Markdown.
bool inline_special(char c) {
  switch (c) {
    case '\\':
    case '`':
    case '*':
    case '_':
    case '[':
    case ']':
    case '<':
    case '>':
    case '#':
    case '&':
    case '~':
    case '|':
    case '!': return true;
    default: return false;
  }
}

// "name", then "name (2)", "name (3)", ... before the extension, whichever is free.
std::string take_name(const std::string& wanted, std::set<std::string>* taken) {
  const size_t dot = wanted.rfind('.');
  const bool has_ext = dot != std::string::npos && dot > 0;
  const std::string stem = has_ext ? wanted.substr(0, dot) : wanted;
  const std::string ext = has_ext ? wanted.substr(dot) : std::string();
  std::string name = wanted;
  for (int n = 2; !taken->insert(name).second; ++n)
    name = stem + " (" + std::to_string(n) + ")" + ext;
  return name;
}

// Text that sits between [ and ] of a link.
std::string link_text(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '[' || c == ']' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// A link destination in angle brackets (spaces allowed; < > and line ends escaped).
std::string destination(const std::string& s) {
  std::string out = "<";
  for (char c : s) {
    if (c == '<')
      out += "%3C";
    else if (c == '>')
      out += "%3E";
    else if (c == '\n' || c == '\r')
      out += "%0A";
    else
      out += c;
  }
  return out + ">";
}

// The Markdown line of one item slot (empty for a free or unusable slot).
std::string item_markdown(const store::CaseRecord& rec, int slot, ItemFolder* folder) {
  if (slot < 0 || slot >= store::kContentItems) return {};
  const store::ContentItem& item = rec.items[slot];
  const std::string name = utf8_field(item.name, sizeof item.name);
  switch (item.kind) {
    case cases::kItemImage: {
      const std::string stored = cases::safe_item_path(item.path, sizeof item.path);
      if (stored.empty()) return {};
      std::string file = safe_file_name(name.empty() ? "picture" : name);
      if (!platform::has_extension(file, ".jpg")) file += ".jpg";  // the stored file is JPEG
      file = take_name(file, &folder->taken);
      folder->copies.push_back({platform::native_path(store::store_root() + stored), file});
      return "![" + link_text(name) + "](" + destination(folder->name + "/" + file) + ")";
    }
    case cases::kItemFile: {
      const std::string from = platform::gbk_to_utf8(
          std::string_view(item.path, store::field_length(item.path, sizeof item.path)));
      if (from.empty()) return {};
      const std::string file =
          take_name(safe_file_name(name.empty() ? "file" : name), &folder->taken);
      folder->copies.push_back({from, file});
      return "[" + link_text(name) + "](" + destination(folder->name + "/" + file) + ")";
    }
    case cases::kItemLink:
    case cases::kItemLinkWait: {
      const std::string url = utf8_field(item.path, sizeof item.path);
      if (url.empty()) return {};
      const std::string title = item.kind == cases::kItemLink && !name.empty() ? name : url;
      return "[" + link_text(title) + "](" + destination(url) + ")";
    }
    default: return {};
  }
}

// A post's text line by line: markers become their items, text lines keep their breaks.
std::string text_markdown(const store::CaseRecord& rec, ItemFolder* folder) {
  const char* text = rec.text;
  const int len = cases::content_length(&rec);
  std::vector<std::string> lines;
  for (int at = 0; at < len;) {
    uint32_t kind = 0;
    int bytes = 0;
    const int slot = cases::marker_at(text, at, len, &kind, &bytes);
    if (slot >= 0) {
      if (rec.items[slot].kind == kind ||
          (kind == cases::kItemLink && rec.items[slot].kind == cases::kItemLinkWait))
        lines.push_back(item_markdown(rec, slot, folder));
      at += bytes;
      if (at < len && text[at] == '\n') ++at;
      continue;
    }
    int end = at;
    while (end < len && text[end] != '\n') ++end;
    std::string line = platform::gbk_to_utf8(std::string_view(text + at, size_t(end - at)));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(escape_text(line));
    at = end + 1;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    out += lines[i];
    // A hard break keeps the note's lines apart; an empty line already parts paragraphs.
    const bool next_text = i + 1 < lines.size() && !lines[i + 1].empty();
    if (!lines[i].empty() && next_text) out += "  ";
    out += '\n';
  }
  return out;
}

// Copies one file whole: 0 or -1.
int copy_file(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  if (!in) return -1;
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  if (in.bad()) return -1;
  return platform::write_file_atomic(to, bytes.data(), bytes.size(), false);
}

int make_folder(const std::string& native) {
  if (::mkdir(native.c_str(), 0755) == 0 || errno == EEXIST) {
    struct stat st {};
    return ::stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : -1;
  }
  return -1;
}

// Writes one whiteboard's file and its item folder.
int write_board(const std::string& dir, const std::string& file, int d, int f,
                MarkdownReport* report) {
  const store::FrameRecord* frame = store::frame_record(d, f);
  ItemFolder folder;
  const std::string stem = file.substr(0, file.size() - 3);  // without ".md"
  folder.name = stem + ".files";
  const std::string board_name = utf8_field(frame->name, sizeof frame->name);
  std::string out =
      "# " + (board_name.empty() ? std::string(kUntitled) : escape_text(board_name)) + "\n";
  const int n = store::case_count(d, f);
  for (int k = 0; k < n; ++k) {
    const store::CaseRecord* rec = store::case_record(d, f, k);
    if (rec == nullptr) continue;
    out += "\n" + case_markdown(*rec, &folder);
    report->cases += 1;
  }
  if (platform::write_file_atomic(dir + "/" + file, out.data(), out.size(), false) != 0)
    return kMarkdownUnwritable;
  if (!folder.copies.empty() && make_folder(dir + "/" + folder.name) != 0)
    return kMarkdownUnwritable;
  for (const ItemFolder::Copy& c : folder.copies) {
    if (copy_file(c.from, dir + "/" + folder.name + "/" + c.name) == 0)
      report->copied += 1;
    else
      report->missing += 1;
  }
  report->boards += 1;
  return kMarkdownOk;
}

}  // namespace

std::string escape_text(const std::string& line) {
  std::string out;
  out.reserve(line.size() + line.size() / 8 + 8);
  size_t i = 0;
  // Leading spaces would make an indented code block or be dropped: each becomes a space
  // entity, which is text and indents nothing.
  while (i < line.size() && line[i] == ' ') {
    out += "&#32;";
    ++i;
  }
  // What makes a line a list item, a rule or a heading underline at its start.
  if (i < line.size() && (line[i] == '-' || line[i] == '+' || line[i] == '=')) {
    out += '\\';
    out += line[i++];
  } else {
    size_t d = i;
    while (d < line.size() && line[d] >= '0' && line[d] <= '9') ++d;
    const bool item_end = d + 1 >= line.size() || line[d + 1] == ' ' || line[d + 1] == '\t';
    if (d > i && d < line.size() && (line[d] == '.' || line[d] == ')') && item_end) {
      out.append(line, i, d - i);
      out += '\\';
      out += line[d];
      i = d + 1;
    }
  }
  for (; i < line.size(); ++i) {
    if (inline_special(line[i])) out += '\\';
    out += line[i];
  }
  return out;
}

std::string safe_file_name(const std::string& utf8) {
  std::string out;
  for (unsigned char c : utf8) {
    const bool reserved = c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':' || c == '*' ||
                          c == '?' || c == '"' || c == '<' || c == '>' || c == '|';
    out += reserved ? '_' : static_cast<char>(c);
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
  size_t lead = 0;
  while (lead < out.size() && (out[lead] == ' ' || out[lead] == '.')) ++lead;
  out.erase(0, lead);
  return out.empty() ? std::string(kUnnamedBoard) : out;
}

std::string case_markdown(const store::CaseRecord& rec, ItemFolder* folder) {
  const std::string title = utf8_field(rec.title, sizeof rec.title);
  std::string out = "## " + (title.empty() ? std::string(kUntitled) : escape_text(title)) + "\n\n";
  std::string body;
  if (rec.case_kind == store::kCasePhoto || rec.case_kind == store::kCaseMap)
    body = item_markdown(rec, static_cast<int>(rec.picture_item & 0xFF), folder) + "\n";
  else
    body = text_markdown(rec, folder);
  if (body != "\n") out += body;
  return out;
}

int export_markdown(const std::string& dir, MarkdownReport* report) {
  *report = MarkdownReport{};
  if (make_folder(dir) != 0) return kMarkdownUnwritable;
  std::set<std::string> taken;
  for (int d = 0; d < store::dir_count(); ++d) {
    for (int f = 0; f < store::frame_count(d); ++f) {
      const store::FrameRecord* frame = store::frame_record(d, f);
      if (frame == nullptr) continue;
      const std::string wanted =
          safe_file_name(utf8_field(frame->name, sizeof frame->name)) + ".md";
      if (int rc = write_board(dir, take_name(wanted, &taken), d, f, report); rc != kMarkdownOk)
        return rc;
    }
  }
  return kMarkdownOk;
}

}  // namespace wf::exporter
