#!/usr/bin/env python3
"""Writes src/value/unicode_tables.inc from the Unicode Character Database.

Usage: tools/gen_unicode_tables.py [UCD_DIR] [OUTPUT]
       (defaults: /usr/share/unicode, from Debian's unicode-data package, and
       src/value/unicode_tables.inc beside this script's repository)

The output is committed, so neither the build nor the library needs Python or
the database at run time. Standard library only.

Layout of the output, read by src/value/unicode.cc:
  kRecords      distinct (general category, property bits) pairs; every code
                point maps to one of them.
  kStage1/2     two-level lookup: kStage2[kStage1[c >> kShift] * kBlock + (c & kMask)]
                is the record index of c. Identical blocks are stored once, which
                is what keeps the table small (most of the code space repeats).
  kLowerRanges  the simple lower-case mapping as runs: every stride-th code
                point from `first` to `last` maps to itself plus `delta`.
  kLowerFull    the multi-character lower-case mappings that apply without
                context (SpecialCasing entries with no condition).
"""

import os
import re
import sys

MAX_CP = 0x110000

CATEGORIES = [
    "Lu", "Ll", "Lt", "Lm", "Lo",
    "Mn", "Mc", "Me",
    "Nd", "Nl", "No",
    "Pc", "Pd", "Ps", "Pe", "Pi", "Pf", "Po",
    "Sm", "Sc", "Sk", "So",
    "Zs", "Zl", "Zp",
    "Cc", "Cf", "Cs", "Co", "Cn",
]  # must match GeneralCategory in unicode.h

# Property bits of a record; the names match the kProp constants in unicode.cc.
PROP_BITS = [
    ("Alphabetic", "DerivedCoreProperties.txt"),
    ("White_Space", "PropList.txt"),
    ("Grapheme_Extend", "DerivedCoreProperties.txt"),
    ("Cased", "DerivedCoreProperties.txt"),
    ("Case_Ignorable", "DerivedCoreProperties.txt"),
]
CHANGES_WHEN_LOWERED_BIT = len(PROP_BITS)  # set when the code point has any lower-case mapping


def fail(message):
    sys.exit(f"gen_unicode_tables: {message}")


def data_lines(path):
    """Yields the fields of each data line, comments and blanks removed."""
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                yield [field.strip() for field in line.split(";")]


def file_version(path):
    with open(path, encoding="utf-8") as f:
        m = re.match(r"#\s*\S+-(\d+\.\d+\.\d+)\.txt", f.readline())
    if not m:
        fail(f"{path} does not start with a versioned file name")
    return m.group(1)


def read_categories(ucd):
    cat = [CATEGORIES.index("Cn")] * MAX_CP
    simple_lower = {}
    range_first = None
    for fields in data_lines(os.path.join(ucd, "UnicodeData.txt")):
        cp, name, gc = int(fields[0], 16), fields[1], fields[2]
        if gc not in CATEGORIES:
            fail(f"unknown general category {gc} at U+{cp:04X}")
        if name.endswith(", First>"):
            range_first = cp
            continue
        if name.endswith(", Last>"):
            if range_first is None:
                fail(f"range end without start at U+{cp:04X}")
            for c in range(range_first, cp + 1):
                cat[c] = CATEGORIES.index(gc)
            range_first = None
            continue
        cat[cp] = CATEGORIES.index(gc)
        if fields[13]:
            simple_lower[cp] = int(fields[13], 16)
    return cat, simple_lower


def read_binary_property(path, name):
    members = set()
    for fields in data_lines(path):
        if fields[1] != name:
            continue
        lo, _, hi = fields[0].partition("..")
        members.update(range(int(lo, 16), int(hi or lo, 16) + 1))
    if not members:
        fail(f"no {name} entries in {path}")
    return members


def read_full_lower(ucd, simple_lower):
    """The lower-case mapping of every code point that has one, as tuples.

    Unconditional SpecialCasing entries replace the simple mapping. Of the
    conditional ones only Final_Sigma is language-independent, and unicode.cc
    handles it in code; the check below makes a new condition in a future
    version stop the generator instead of being silently dropped.
    """
    lower = {cp: (lc,) for cp, lc in simple_lower.items()}
    for fields in data_lines(os.path.join(ucd, "SpecialCasing.txt")):
        cp = int(fields[0], 16)
        mapping = tuple(int(x, 16) for x in fields[1].split())
        conditions = fields[4].split() if len(fields) > 4 and fields[4] else []
        if conditions:
            language_specific = re.fullmatch(r"[a-z]{2,3}", conditions[0])
            if not language_specific and (cp, conditions) != (0x03A3, ["Final_Sigma"]):
                fail(f"unhandled casing condition {conditions} for U+{cp:04X}")
            continue
        if not 1 <= len(mapping) <= 3:
            fail(f"lower-case mapping of U+{cp:04X} has {len(mapping)} characters")
        if mapping == (cp,):
            lower.pop(cp, None)
        else:
            lower[cp] = mapping
    return lower


def lower_ranges(lower):
    """Groups single-character mappings into runs of equal delta and stride 1 or 2."""
    singles = sorted((cp, m[0] - cp) for cp, m in lower.items() if len(m) == 1)
    runs = []  # [first, last, stride, delta]
    for cp, delta in singles:
        if runs:
            run = runs[-1]
            gap = cp - run[1]
            if delta == run[3] and (gap == run[2] or (run[0] == run[1] and gap in (1, 2))):
                run[2] = gap
                run[1] = cp
                continue
        runs.append([cp, cp, 1, delta])
    return runs


def best_split(records):
    """Chooses the block size of the two-level table that gives the fewest bytes."""
    best = None
    for shift in range(4, 11):
        block = 1 << shift
        blocks, stage1 = {}, []
        for start in range(0, MAX_CP, block):
            key = bytes(records[start:start + block])
            stage1.append(blocks.setdefault(key, len(blocks)))
        index_bytes = 1 if len(blocks) <= 256 else 2
        size = len(stage1) * index_bytes + len(blocks) * block
        if best is None or size < best[0]:
            best = (size, shift, stage1, list(blocks))
    return best[1:]


def c_array(ctype, name, values, per_line):
    lines = [f"constexpr {ctype} {name}[{len(values)}] = {{"]
    for i in range(0, len(values), per_line):
        lines.append("    " + ",".join(str(v) for v in values[i:i + per_line]) + ",")
    lines.append("};")
    return "\n".join(lines)


def main():
    ucd = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/unicode"
    repo = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out_path = sys.argv[2] if len(sys.argv) > 2 else os.path.join(repo, "src/value/unicode_tables.inc")

    versions = {name: file_version(os.path.join(ucd, name))
                for name in ("DerivedCoreProperties.txt", "PropList.txt", "SpecialCasing.txt")}
    if len(set(versions.values())) != 1:
        fail(f"database files of different versions: {versions}")
    version = next(iter(versions.values()))

    cat, simple_lower = read_categories(ucd)
    props = [read_binary_property(os.path.join(ucd, f), name) for name, f in PROP_BITS]
    lower = read_full_lower(ucd, simple_lower)

    # Surrogates are not scalar values; the contract answers for them as for unassigned ones.
    cs = CATEGORIES.index("Cs")
    for c in range(0xD800, 0xE000):
        if cat[c] != cs or any(c in p for p in props) or c in lower:
            fail(f"U+{c:04X} is not a plain surrogate")
        cat[c] = CATEGORIES.index("Cn")

    records, record_index, per_cp = [], {}, bytearray(MAX_CP)
    for c in range(MAX_CP):
        bits = sum(1 << i for i, p in enumerate(props) if c in p)
        if c in lower:
            bits |= 1 << CHANGES_WHEN_LOWERED_BIT
        key = (cat[c], bits)
        if key not in record_index:
            record_index[key] = len(records)
            records.append(key)
        per_cp[c] = record_index[key]
    if len(records) > 256:
        fail(f"{len(records)} distinct records do not fit a byte")

    shift, stage1, blocks = best_split(per_cp)
    stage1_type = "std::uint8_t" if len(blocks) <= 256 else "std::uint16_t"
    stage2 = [v for b in blocks for v in b]

    runs = lower_ranges(lower)
    full = sorted((cp, m) for cp, m in lower.items() if len(m) > 1)

    script = os.path.relpath(os.path.abspath(__file__), repo)
    out = [
        f"// Generated from the Unicode Character Database, Unicode {version}, by",
        f"//   python3 {script} {ucd}",
        "// Do not edit; rerun the generator.",
        "//",
        "// Included once, by unicode.cc, inside an anonymous namespace of vekdb::value::unicode,",
        "// after the Record, LowerRange and LowerFull types.",
        "",
        "// {general category, property bits} of each distinct kind of code point.",
        "constexpr Record kRecords[] = {",
    ]
    for gc, bits in records:
        out.append(f"    {{GeneralCategory::{CATEGORIES[gc]}, 0x{bits:02X}}},")
    out += [
        "};",
        "",
        f"constexpr int kShift = {shift};",
        f"constexpr char32_t kBlock = {1 << shift};",
        f"constexpr char32_t kMask = {(1 << shift) - 1};",
        c_array(stage1_type, "kStage1", stage1, 32),
        c_array("std::uint8_t", "kStage2", stage2, 32),
        "",
        "constexpr LowerRange kLowerRanges[] = {",
    ]
    for first, last, stride, delta in runs:
        out.append(f"    {{0x{first:04X}, 0x{last:04X}, {stride}, {delta}}},")
    out += ["};", "", "constexpr LowerFull kLowerFull[] = {"]
    for cp, m in full:
        chars = ", ".join(f"0x{x:04X}" for x in m)
        out.append(f"    {{0x{cp:04X}, {len(m)}, {{{chars}}}}},")
    out += ["};", ""]

    with open(out_path, "w", encoding="utf-8") as f:
        f.write("\n".join(out))
    print(f"{out_path}: Unicode {version}, {len(records)} records, block {1 << shift}, "
          f"{len(blocks)} blocks, {len(runs)} lower runs, {len(full)} full mappings, "
          f"{os.path.getsize(out_path)} bytes")


if __name__ == "__main__":
    main()
