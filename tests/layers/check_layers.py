#!/usr/bin/env python3
"""Checks every quoted #include of the program's folders against the table
"Every folder and what it may include" in docs/architecture.md.

A row's third column names the folders it may include in backticks
(`core/`, `tests/fakes`); a file may always include from its own folder.
A test folder tests/X (X a row of its own) may include what "the layer
under test" X may, X itself, `tests/fakes` and tests/X. Rows that name no
folder (the standard library only) allow none but their own. Folders
without a row of their own under tests/ (fakes, lan, stress, ...) and the
rows that take whatever they measure (bench/) are not checked.

Usage: check_layers.py SOURCE_ROOT [ARCHITECTURE_MD]
Exits 1 and lists each include that its row does not allow.
"""

import os
import re
import sys

SOURCE_SUFFIXES = (".c", ".cpp", ".h", ".hpp", ".rc")
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([^"]+)"', re.MULTILINE)
FOLDER = re.compile(r"`([a-z0-9_.]+/(?:[a-z0-9_]+)?)`")
UNDER_TEST = "the layer under test"
UNCHECKED = ("the layers they measure",)


def read_table(path):
    """{folder: (allowed folders, under_test)} from the table's rows."""
    rows = {}
    in_table = False
    with open(path, encoding="utf-8") as handle:
        for line in handle:
            if line.startswith("## "):
                in_table = line.strip() == "## Every folder and what it may include"
                continue
            if not in_table or not line.startswith("| `"):
                continue
            cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
            if len(cells) < 3:
                continue
            names = FOLDER.findall(cells[0])
            if not names:
                continue
            may = cells[2]
            if any(phrase in may for phrase in UNCHECKED):
                continue
            allowed = {name.rstrip("/") for name in FOLDER.findall(may)}
            for name in names:
                rows[name.rstrip("/")] = (allowed, UNDER_TEST in may)
    return rows


def folder_of(include, root):
    """The folder an include names: a top folder, or one under tests/."""
    head = include.split("/", 1)[0]
    if "/" not in include:
        return None   # beside the including file
    if head == "tests":
        parts = include.split("/")
        return "tests/" + parts[1] if len(parts) > 2 else "tests"
    if os.path.isdir(os.path.join(root, head)):
        return head
    if os.path.isdir(os.path.join(root, "tests", head)):
        return "tests/" + head
    return None   # a system or toolkit header


def allowed_for(folder, rows):
    """What files of folder may include, or None where it is not checked."""
    if folder in rows and not rows[folder][1]:
        return rows[folder][0] | {folder}
    if folder.startswith("tests/") and "tests" in rows and rows["tests"][1]:
        layer = folder.split("/", 1)[1]
        if layer in rows and not rows[layer][1]:
            return rows[layer][0] | {layer, folder} | (rows["tests"][0] - {"tests"})
    return None


def check(root, table):
    rows = read_table(table)
    if not rows:
        return ["no rows found in " + table]
    wrong = []
    folders = [name for name in rows if os.path.isdir(os.path.join(root, name))]
    folders += ["tests/" + name for name in sorted(os.listdir(os.path.join(root, "tests")))
                if os.path.isdir(os.path.join(root, "tests", name))] \
        if os.path.isdir(os.path.join(root, "tests")) else []
    for folder in folders:
        allowed = allowed_for(folder, rows)
        if allowed is None:
            continue
        for base, dirs, files in os.walk(os.path.join(root, folder)):
            if folder == "tests":
                break
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(base, name)
                with open(path, encoding="utf-8", errors="replace") as handle:
                    text = handle.read()
                for match in INCLUDE.finditer(text):
                    target = folder_of(match.group(1), root)
                    if target is None or target in allowed:
                        continue
                    if target.startswith("tests/") and folder.startswith("tests/") and target == folder:
                        continue
                    line = text.count("\n", 0, match.start()) + 1
                    wrong.append("%s:%d: includes %s, which the row of %s/ does not allow (%s)"
                                 % (os.path.relpath(path, root), line, match.group(1), folder,
                                    ", ".join(sorted(allowed))))
    return wrong


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip().splitlines()[-2], file=sys.stderr)
        return 2
    root = argv[1]
    table = argv[2] if len(argv) > 2 else os.path.join(root, "docs", "architecture.md")
    wrong = check(root, table)
    for line in wrong:
        print(line)
    if wrong:
        print("%d include(s) against the layers of %s" % (len(wrong), table))
        return 1
    print("every include within its row of " + table)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
