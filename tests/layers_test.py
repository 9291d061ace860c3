#!/usr/bin/env python3
"""Layers call down only: no file under src/ includes a header of a folder above its own.

Usage: layers_test.py SRC_DIR
Prints each offending include as "file:line: folder includes folder/header" and exits 1.
"""

import pathlib
import re
import sys

# Lowest first. A folder may include its own headers and those of any earlier row. Folders in one
# row stand side by side and do not include each other, except in the front row, where the entry
# dispatches to the commands and they end the run through its `die`.
LAYERS = [
    ["platform"],
    ["text"],
    ["config", "service", "envelope", "desktop"],
    ["cli", "commands", "selfmanage"],
]
FRONT = len(LAYERS) - 1
# The shared test kit: it may include any layer, and only tests and test helpers include it.
TEST_KIT = "testing"

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"/]+)/[^"]+"')


def rank_of(folder):
    for rank, row in enumerate(LAYERS):
        if folder in row:
            return rank
    return None


def is_test(path):
    return path.name.endswith("_test.cpp") or path.name.endswith("testing.h")


def allowed(own, other, path):
    if own == other or own == TEST_KIT:
        return True
    if other == TEST_KIT:
        return is_test(path)
    mine, theirs = rank_of(own), rank_of(other)
    if theirs is None:
        return True  # not one of ours (a generated header or a library's)
    return theirs < mine or (mine == theirs == FRONT)


def violations(src):
    found = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        relative = path.relative_to(src)
        if len(relative.parts) < 2:
            continue  # main.cpp sits above every folder
        own = relative.parts[0]
        if rank_of(own) is None and own != TEST_KIT:
            found.append(f"{relative}: the folder {own} has no place in the layers")
            continue
        lines = path.read_text(encoding="utf-8", errors="replace").splitlines()
        for number, line in enumerate(lines, 1):
            match = INCLUDE.match(line)
            if match and not allowed(own, match.group(1), path):
                header = line.split('"')[1]
                found.append(f"{relative}:{number}: {own} includes {header}")
    return found


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    src = pathlib.Path(sys.argv[1])
    if not (src / "main.cpp").is_file():
        sys.exit(f"{src} is not the source folder")
    found = violations(src)
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} include(s) against the layers")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
