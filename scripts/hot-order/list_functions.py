#!/usr/bin/env python3
"""Prints, one a line and sorted, the symbols of the functions a callgrind profile (made with
--demangle=no) saw run inside one shared object: the input of the linker's symbol ordering."""
import re
import sys

profile, shared_object = sys.argv[1], sys.argv[2]
names = {"ob": {}, "fn": {}}
current_object = None
found = set()
entry = re.compile(r"^(c?)(ob|fn)=\((\d+)\)(?: (.*))?$")
with open(profile) as f:
    for line in f:
        m = entry.match(line.rstrip("\n"))
        if not m:
            continue
        called, kind, ident, name = m.groups()
        if name is not None:
            names[kind][ident] = name
        if called:
            continue
        if kind == "ob":
            current_object = names["ob"].get(ident)
        elif current_object is not None and current_object.endswith(shared_object):
            found.add(names["fn"][ident])
# Split-off cold parts ("f.cold") stay where the compiler put them, away from the hot code.
for name in sorted(n for n in found if not n.endswith(".cold")):
    print(name)
