#!/usr/bin/env python3
"""Prints, one a line, the symbols of the functions a callgrind profile (made with --demangle=no)
saw run inside one shared object: the input of the linker's symbol ordering."""
import collections
import os
import re
import subprocess
import sys

profile, library = sys.argv[1], sys.argv[2]
shared_object = os.path.basename(library)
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
# A local name many objects define (a clone of an inline function) is placed once for each of
# them, though a profile shows one copy running: those come last, so that their idle copies trail
# the hot code instead of spreading it. Split-off cold parts ("f.cold") stay where the compiler put
# them, away from the hot code.
symbols = subprocess.run(["nm", "--defined-only", library], capture_output=True, text=True,
                         check=True).stdout
copies = collections.Counter(line.split()[-1] for line in symbols.splitlines())
for name in sorted((n for n in found if not n.endswith(".cold")), key=lambda n: (copies[n], n)):
    print(name)
