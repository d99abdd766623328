#!/usr/bin/env python3
"""Checks that the extension's module initialiser is the first entry of its
.init_array, i.e. that registration with the host core runs before every C++
static constructor of the library (among them the layer registrations)."""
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
init = [int(l.split()[0], 16) for l in syms.splitlines() if l.endswith("tavro_ci_module_initialiserv")]
if not entries or len(init) != 1:
    sys.exit(f"cannot read the initialisers of {lib}: entries {entries}, initialiser {init}")
if entries[0] != init[0]:
    sys.exit(f"module initialiser at {init[0]:#x} is not first in .init_array: {[hex(e) for e in entries]}")
print(f"module initialiser runs first of {len(entries)} initialisers")
