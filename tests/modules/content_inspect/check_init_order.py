#!/usr/bin/env python3
"""Checks that the extension's module initialiser comes before every C++
static constructor in its .init_array, i.e. that registration with the host
core runs before the library's static constructors (among them the layer
registrations)."""
import re
import struct
import subprocess
import sys

lib = sys.argv[1]
dump = subprocess.run(["readelf", "-x", ".init_array", lib], capture_output=True, text=True, check=True).stdout
data = bytearray()
for line in dump.splitlines():
    m = re.match(r"\s*0x[0-9a-f]+\s+((?:[0-9a-f]{2,8}\s){1,4})", line + " ")
    if m:
        data += bytes.fromhex("".join(m.group(1).split()))
entries = [struct.unpack_from("<Q", data, i)[0] for i in range(0, len(data) - 7, 8)]
syms = subprocess.run(["nm", lib], capture_output=True, text=True, check=True).stdout
names = {}
for l in syms.splitlines():
    parts = l.split()
    if len(parts) == 3:
        names.setdefault(int(parts[0], 16), []).append(parts[2])
init = [a for a, ns in names.items() if any(n.endswith("tavro_ci_module_initialiserv") for n in ns)]
if not entries or len(init) != 1:
    sys.exit(f"cannot read the initialisers of {lib}: entries {entries}, initialiser {init}")
if init[0] not in entries:
    sys.exit(f"module initialiser at {init[0]:#x} is not in .init_array")
# C++ static constructors are the compilers' _GLOBAL__sub_I_* functions.
# Entries a sanitizer instruments the library with may come first.
first = entries.index(init[0])
ctors = [i for i, e in enumerate(entries) if any(n.startswith("_GLOBAL__sub_I_") for n in names.get(e, []))]
if not ctors:
    sys.exit(f"no C++ static constructor found in {lib}")
early = [hex(entries[i]) for i in ctors if i < first]
if early:
    sys.exit(f"static constructors run before the module initialiser: {early}")
print(f"module initialiser runs before all {len(ctors)} static constructors ({len(entries)} initialisers)")
