#!/usr/bin/env python3
# The layer check: every '#include "folder/..."' of a source folder and every wf_ library its
# CMakeLists.txt links must point down the layer order of docs/layers.txt. Prints each
# upward (or sideways) edge with its file and line and fails when there is one; a top-level
# folder with a CMakeLists.txt that the table does not place fails too, so a new folder is
# placed before it is used.
#
# Usage: check_layers.py [source-root]        check the tree (default: this file's ../..)
#        check_layers.py --self-test          the checker against small trees of its own
import os
import re
import sys
import tempfile

TABLE = os.path.join("docs", "layers.txt")
SOURCE_EXTENSIONS = (".h", ".hpp", ".cpp", ".cc", ".c", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([A-Za-z0-9_]+)/([^"]+)"')
ADD_LIBRARY = re.compile(r"add_library\(\s*(wf_[A-Za-z0-9_]+)")
LINK_CALL = re.compile(r"target_link_libraries\(([^)]*)\)", re.S)
LIBRARY = re.compile(r"\bwf_[A-Za-z0-9_]+\b")


class Table:
    """The layer table: each folder's rank, what a folder beside the layers may use, and the
    folders that may use anything."""

    def __init__(self):
        self.rank = {}      # layered folder -> line number among the layers (0 at the bottom)
        self.beside = {}    # folder -> set of allowed "folder" or "folder/file" entries
        self.free = set()   # folders that may include and link anything
        self.errors = []

    def folders(self):
        return set(self.rank) | set(self.beside) | self.free

    def place(self, folder, where):
        if folder in self.folders():
            self.errors.append("%s: folder %s is placed twice" % (where, folder))
            return False
        return True


def read_table(root):
    table = Table()
    path = os.path.join(root, TABLE)
    level = 0
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            where = "%s:%d" % (TABLE, number)
            word, _, rest = line.partition(" ")
            if word == "layer":
                for folder in rest.split():
                    if table.place(folder, where):
                        table.rank[folder] = level
                level += 1
            elif word == "beside":
                folder, _, uses = rest.partition(":")
                folder = folder.strip()
                if table.place(folder, where):
                    table.beside[folder] = set(uses.split())
            elif word == "free":
                for folder in rest.split():
                    if table.place(folder, where):
                        table.free.add(folder)
            else:
                table.errors.append("%s: unknown entry '%s'" % (where, word))
    for folder, uses in table.beside.items():
        for use in uses:
            target = use.split("/", 1)[0]
            if target not in table.rank:
                table.errors.append("%s: %s may use %s, which is not a layer" % (TABLE, folder, use))
    return table


def allowed(table, user, target, file_in_target):
    """May folder `user` use `target` (file_in_target: the included file, or None for a link)?"""
    if user == target or user in table.free:
        return True
    if user in table.rank:
        return target in table.rank and table.rank[target] < table.rank[user]
    uses = table.beside.get(user, set())
    if target in uses:
        return True
    if file_in_target is None:
        return any(u.split("/", 1)[0] == target for u in uses)
    return "%s/%s" % (target, file_in_target) in uses


def may_use_text(table, user):
    if user in table.rank:
        below = sorted((r, f) for f, r in table.rank.items() if r < table.rank[user])
        return " ".join(f for _, f in below) or "nothing"
    return " ".join(sorted(table.beside.get(user, set()))) or "nothing"


def top_folders(root):
    return sorted(d for d in os.listdir(root)
                  if not d.startswith(".") and os.path.isfile(os.path.join(root, d, "CMakeLists.txt")))


def library_folders(root, folders):
    """wf_ library name -> the top-level folder whose CMakeLists.txt defines it."""
    owner = {}
    for folder in folders:
        for dirpath, _, files in os.walk(os.path.join(root, folder)):
            if "CMakeLists.txt" in files:
                with open(os.path.join(dirpath, "CMakeLists.txt"), encoding="utf-8") as f:
                    for name in ADD_LIBRARY.findall(f.read()):
                        owner[name] = folder
    return owner


def check(root):
    table = read_table(root)
    problems = list(table.errors)
    folders = top_folders(root)
    for folder in folders:
        if folder not in table.folders():
            problems.append("folder %s/ is not placed in %s" % (folder, TABLE))
    checked = [f for f in folders if f in table.folders() and f not in table.free]
    known = set(folders)
    owner = library_folders(root, folders)

    for folder in checked:
        for dirpath, _, files in sorted(os.walk(os.path.join(root, folder))):
            for name in sorted(files):
                path = os.path.join(dirpath, name)
                shown = os.path.relpath(path, root)
                if name.endswith(SOURCE_EXTENSIONS):
                    with open(path, encoding="utf-8", errors="replace") as f:
                        for number, line in enumerate(f, 1):
                            m = INCLUDE.match(line)
                            if not m or m.group(1) not in known:
                                continue
                            target, file_in_target = m.group(1), m.group(2)
                            if target not in table.folders():
                                continue  # reported above as an unplaced folder
                            if not allowed(table, folder, target, file_in_target):
                                problems.append(
                                    "upward include: %s:%d includes %s/%s (%s may use: %s)"
                                    % (shown, number, target, file_in_target, folder,
                                       may_use_text(table, folder)))
                elif name == "CMakeLists.txt":
                    with open(path, encoding="utf-8") as f:
                        text = f.read()
                    for call in LINK_CALL.finditer(text):
                        number = text.count("\n", 0, call.start()) + 1
                        for library in LIBRARY.findall(call.group(1)):
                            target = owner.get(library)
                            if target is None or target not in table.folders():
                                continue
                            if not allowed(table, folder, target, None):
                                problems.append(
                                    "upward link: %s:%d links %s of %s/ (%s may use: %s)"
                                    % (shown, number, library, target, folder,
                                       may_use_text(table, folder)))
    return problems


def write(root, path, text):
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w", encoding="utf-8") as f:
        f.write(text)


def self_test():
    """The checker must name an upward include, an upward link, a sideways include between
    peers, a file of a beside folder's neighbour it may not use, and an unplaced folder; and
    must pass a tree whose edges all point down."""
    table = ("layer low\nlayer mid other\nlayer high\n"
             "beside side: low mid/wire.h\nfree tests\n")
    good = {
        "docs/layers.txt": table,
        "low/CMakeLists.txt": "add_library(wf_low STATIC a.cpp)\n",
        "low/a.h": "#pragma once\n",
        "mid/CMakeLists.txt": "add_library(wf_mid STATIC m.cpp)\ntarget_link_libraries(wf_mid PUBLIC wf_low)\n",
        "mid/m.cpp": '#include "low/a.h"\n#include "mid/wire.h"\n#include <vector>\n',
        "other/CMakeLists.txt": "add_library(wf_other_part STATIC o.cpp)\n",
        "other/o.cpp": '#include "low/a.h"\n',
        "high/CMakeLists.txt": "target_link_libraries(wf_high PUBLIC wf_mid\n  wf_other_part wf_low)\n",
        "high/h.cpp": '#include "mid/m.h"\n#include "other/o.h"\n',
        "side/CMakeLists.txt": "target_link_libraries(wf_side PUBLIC wf_mid wf_low)\n",
        "side/s.cpp": '#include "mid/wire.h"\n#include "low/a.h"\n',
        "tests/CMakeLists.txt": "target_link_libraries(t PRIVATE wf_high wf_side)\n",
        "tests/t.cpp": '#include "high/h.h"\n#include "side/s.h"\n',
    }
    bad = {
        "low/a.cpp": '#include "high/h.h"\n',
        "low/CMakeLists.txt": "add_library(wf_low STATIC a.cpp)\ntarget_link_libraries(wf_low PUBLIC wf_mid)\n",
        "other/o.cpp": '#include "low/a.h"\n#include "mid/m.h"\n',
        "side/s.cpp": '#include "mid/m.h"\n',
        "high/h.cpp": '#include "side/s.h"\n',
        "stray/CMakeLists.txt": "\n",
    }
    expected = ["upward include: low/a.cpp:1 includes high/h.h",
                "upward link: low/CMakeLists.txt:2 links wf_mid of mid/",
                "upward include: other/o.cpp:2 includes mid/m.h",
                "upward include: side/s.cpp:1 includes mid/m.h",
                "upward include: high/h.cpp:1 includes side/s.h",
                "folder stray/ is not placed"]
    failures = []
    with tempfile.TemporaryDirectory() as root:
        for path, text in good.items():
            write(root, path, text)
        found = check(root)
        if found:
            failures.append("a tree that only points down was refused: %s" % found)
        for path, text in bad.items():
            write(root, path, text)
        found = check(root)
        for want in expected:
            if not any(p.startswith(want) for p in found):
                failures.append("not named: %s (found: %s)" % (want, found))
        if len(found) != len(expected):
            failures.append("expected %d problems, found %s" % (len(expected), found))
    for f in failures:
        print("self-test: " + f)
    return 1 if failures else 0


def main(argv):
    if len(argv) > 1 and argv[1] == "--self-test":
        return self_test()
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    problems = check(os.path.abspath(root))
    for p in problems:
        print(p)
    if problems:
        print("%d problem(s) with the layer order of %s" % (len(problems), TABLE))
        return 1
    print("every include and link points down the layer order of %s" % TABLE)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
