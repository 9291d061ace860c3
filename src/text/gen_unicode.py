#!/usr/bin/env python3
"""Turns the Unicode Character Database into the compact tables of text/unicode.cpp.

Usage: gen_unicode.py --ucd DIR --out FILE

Reads UnicodeData.txt, CaseFolding.txt and PropList.txt from DIR and writes FILE, a C++ include
file meant for text/unicode_tables.h. The output depends only on the data: no dates, no paths,
"\n" line ends on every system, so every build of the same data gets the same bytes.
"""

import argparse
import os
import re
import sys
import tempfile

MAX_CP = 0x10FFFF
PRINTABLE_CATEGORIES = ("L", "M", "N", "P", "S")


class DataError(Exception):
    pass


def data_lines(path):
    """Yields (line number, fields) for the data lines of a UCD file, comments removed."""
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if line:
                yield number, [field.strip() for field in line.split(";")]


def code_point(text, where):
    try:
        cp = int(text, 16)
    except ValueError:
        raise DataError(f"{where}: bad code point {text!r}") from None
    if cp > MAX_CP:
        raise DataError(f"{where}: code point {text} is out of range")
    return cp


def read_unicode_data(path):
    """Returns (general category by code point, simple upper map, simple lower map)."""
    category = {}
    upper = {}
    lower = {}
    range_start = None
    for number, fields in data_lines(path):
        where = f"{os.path.basename(path)}:{number}"
        if len(fields) < 15:
            raise DataError(f"{where}: expected 15 fields, found {len(fields)}")
        cp = code_point(fields[0], where)
        name, gc = fields[1], fields[2]
        # Large blocks are given as a pair of rows "<Name, First>" and "<Name, Last>".
        if name.endswith(", First>"):
            if range_start is not None:
                raise DataError(f"{where}: range opened twice")
            range_start = (cp, name[: -len(", First>")], gc)
            continue
        if name.endswith(", Last>"):
            if range_start is None or range_start[1] != name[: -len(", Last>")]:
                raise DataError(f"{where}: range end without its start")
            first, _, first_gc = range_start
            if first_gc != gc or first > cp:
                raise DataError(f"{where}: range rows disagree")
            for c in range(first, cp + 1):
                category[c] = gc
            range_start = None
            continue
        if range_start is not None:
            raise DataError(f"{where}: range left open")
        category[cp] = gc
        if fields[12]:
            upper[cp] = code_point(fields[12], where)
        if fields[13]:
            lower[cp] = code_point(fields[13], where)
    if range_start is not None:
        raise DataError(f"{os.path.basename(path)}: range left open at the end")
    return category, upper, lower


def read_case_folding(path):
    """Simple case folding: the statuses C (common) and S (simple)."""
    folding = {}
    for number, fields in data_lines(path):
        where = f"{os.path.basename(path)}:{number}"
        if len(fields) < 3:
            raise DataError(f"{where}: expected 3 fields")
        if fields[1] not in ("C", "S"):
            continue
        cp = code_point(fields[0], where)
        targets = fields[2].split()
        if len(targets) != 1:
            raise DataError(f"{where}: a simple folding must map to one code point")
        if cp in folding:
            raise DataError(f"{where}: U+{cp:04X} folded twice")
        folding[cp] = code_point(targets[0], where)
    return folding


def read_property(path, wanted):
    """The code points that have the binary property `wanted` in a file like PropList.txt."""
    result = set()
    for number, fields in data_lines(path):
        where = f"{os.path.basename(path)}:{number}"
        if len(fields) < 2 or fields[1] != wanted:
            continue
        first, _, last = fields[0].partition("..")
        lo = code_point(first, where)
        hi = code_point(last, where) if last else lo
        result.update(range(lo, hi + 1))
    return result


def data_version(path):
    """The version in the first line of a UCD file, e.g. "15.0.0" from "# CaseFolding-15.0.0.txt"."""
    with open(path, encoding="utf-8") as f:
        match = re.match(r"#\s*\S+?-(\d+\.\d+\.\d+)\.txt", f.readline())
    if not match:
        raise DataError(f"{os.path.basename(path)}: no version in its first line")
    return match.group(1)


def ranges(code_points):
    """Sorted, disjoint, non-adjacent [first, last] ranges covering exactly the given set."""
    out = []
    for cp in sorted(code_points):
        if out and out[-1][1] + 1 == cp:
            out[-1][1] = cp
        else:
            out.append([cp, cp])
    return out


def runs(mapping):
    """Compresses cp -> target into runs (first, last, delta, stride).

    A run maps first, first + stride, ..., last to cp + delta. Stride 2 covers the alternating
    upper/lower pairs of many Latin, Greek and Cyrillic blocks. A run only grows by the next mapped
    code point, so the code points a stride-2 run steps over have no mapping of their own, and
    the runs are sorted and disjoint: a binary search on `first` finds the only candidate.
    """
    out = []
    for cp in sorted(mapping):
        delta = mapping[cp] - cp
        if delta == 0:
            continue
        if out:
            first, last, run_delta, stride = out[-1]
            gap = cp - last
            if run_delta == delta and (gap == stride or (first == last and gap in (1, 2))):
                out[-1] = (first, cp, delta, gap)
                continue
        out.append((cp, cp, delta, 1))
    return out


def expand_runs(table):
    mapping = {}
    for first, last, delta, stride in table:
        for cp in range(first, last + 1, stride):
            mapping[cp] = cp + delta
    return mapping


def check_tables(printable_set, printable, maps):
    """Proves the compressed tables say exactly what the data says."""
    covered = set()
    previous = -2
    for first, last in printable:
        if first <= previous + 1 or last < first:
            raise DataError("printable ranges overlap or touch")
        covered.update(range(first, last + 1))
        previous = last
    if covered != printable_set:
        raise DataError("printable ranges differ from the data")
    for name, (mapping, table) in maps.items():
        previous = -1
        for first, last, _, stride in table:
            if first <= previous or last < first or stride not in (1, 2):
                raise DataError(f"{name}: runs out of order")
            previous = last
        wanted = {cp: t for cp, t in mapping.items() if cp != t}
        if expand_runs(table) != wanted:
            raise DataError(f"{name}: runs differ from the data")


def emit_ranges(lines, name, comment, table):
    lines.append(f"// {comment}")
    lines.append(f"inline constexpr Range {name}[] = {{")
    items = [f"{{0x{a:04x}, 0x{b:04x}}}," for a, b in table]
    lines.extend(wrap(items))
    lines.append("};")
    lines.append("")


def emit_runs(lines, name, comment, table):
    lines.append(f"// {comment}")
    lines.append(f"inline constexpr CaseRun {name}[] = {{")
    items = [f"{{0x{a:04x}, 0x{b:04x}, {d}, {s}}}," for a, b, d, s in table]
    lines.extend(wrap(items))
    lines.append("};")
    lines.append("")


def wrap(items, width=98):
    out = []
    line = "   "
    for item in items:
        if len(line) + 1 + len(item) > width:
            out.append(line)
            line = "   "
        line += " " + item
    if line.strip():
        out.append(line)
    return out


def generate(ucd):
    unicode_data = os.path.join(ucd, "UnicodeData.txt")
    case_folding = os.path.join(ucd, "CaseFolding.txt")
    prop_list = os.path.join(ucd, "PropList.txt")
    for path in (unicode_data, case_folding, prop_list):
        if not os.path.isfile(path):
            raise DataError(f"{path} not found (Debian package unicode-data)")

    version = data_version(case_folding)
    category, upper, lower = read_unicode_data(unicode_data)
    folding = read_case_folding(case_folding)
    white_space = read_property(prop_list, "White_Space")

    printable_set = {cp for cp, gc in category.items() if gc[0] in PRINTABLE_CATEGORIES}
    printable_set.add(0x20)
    printable = ranges(printable_set)
    upper_runs, lower_runs, fold_runs = runs(upper), runs(lower), runs(folding)
    check_tables(
        printable_set,
        printable,
        {"upper": (upper, upper_runs), "lower": (lower, lower_runs), "fold": (folding, fold_runs)},
    )

    lines = [
        f"// Generated by src/text/gen_unicode.py from the Unicode Character Database {version}.",
        "// Do not edit; included by text/unicode_tables.h.",
        "",
        f'inline constexpr char kDataVersion[] = "{version}";',
        "",
    ]
    emit_ranges(lines, "kPrintable", "General categories L, M, N, P and S, and U+0020.", printable)
    emit_ranges(lines, "kWhiteSpace", "The White_Space property.", ranges(white_space))
    emit_runs(lines, "kToUpper", "Simple uppercase mappings.", upper_runs)
    emit_runs(lines, "kToLower", "Simple lowercase mappings.", lower_runs)
    emit_runs(lines, "kFold", "Simple case folding (statuses C and S).", fold_runs)
    return "\n".join(lines)


def write_atomically(path, text):
    folder = os.path.dirname(os.path.abspath(path))
    os.makedirs(folder, exist_ok=True)
    fd, temp = tempfile.mkstemp(dir=folder, prefix=".unicode_tables.")
    try:
        with os.fdopen(fd, "w", encoding="utf-8", newline="\n") as f:
            f.write(text)
        os.chmod(temp, 0o644)
        os.replace(temp, path)
    except BaseException:
        try:
            os.unlink(temp)
        except OSError:
            pass
        raise


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ucd", required=True, help="folder of the Unicode Character Database")
    parser.add_argument("--out", required=True, help="the include file to write")
    args = parser.parse_args()
    try:
        text = generate(args.ucd)
        write_atomically(args.out, text)
    except (DataError, OSError, UnicodeDecodeError) as e:
        print(f"gen_unicode.py: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
