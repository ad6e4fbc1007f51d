#!/usr/bin/env python3
"""An exception can only travel up through functions that have an unwind entry in the DLL's
.pdata: where one is missing, the run-time ends the program or resumes with registers of the
frames it passed not restored. The plugin's code catches std::bad_alloc from growing strings, so
none of its calls may lead into a function of the run-time libraries that has no unwind entry and
calls on (a leaf function can't pass an exception through).

    check_unwind.py <objdump> <DLL> <its lld map>
"""
import bisect
import re
import subprocess
import sys

objdump, dll, map_path = sys.argv[1:4]

# The map: each input section with its address (an RVA) and the object it came from. The
# plugin's own objects are CMake's *.obj; the run-time libraries' members are *.o.
sections = []
with open(map_path) as f:
    for line in f:
        m = re.match(r"\s*([0-9a-f]+)\s+([0-9a-f]+)\s+[0-9a-f]+\s+(\S+):\((\.text\S*)\)$", line)
        if m and int(m.group(2), 16) > 0:
            sections.append((int(m.group(1), 16), int(m.group(2), 16), m.group(3), m.group(4)))
sections.sort()
starts = [s[0] for s in sections]


def section_of(rva):
    i = bisect.bisect_right(starts, rva) - 1
    if i >= 0 and rva < sections[i][0] + sections[i][1]:
        return sections[i]
    return None


headers = subprocess.run([objdump, "-x", dll], check=True, capture_output=True, text=True).stdout
base = int(re.search(r"^ImageBase\s+([0-9a-f]+)", headers, re.M).group(1), 16)
unwound = set()
for line in headers.splitlines():
    m = re.match(r"\s*[0-9a-f]{16}:\s+([0-9a-f]{16})\s+[0-9a-f]{16}\s+[0-9a-f]{16}", line)
    if m:
        unwound.add(int(m.group(1), 16) - base)
if not unwound:
    sys.exit(f"{dll}: no unwind entries read (objdump's format?)")

code = subprocess.run([objdump, "-d", "--no-show-raw-insn", dll], check=True, capture_output=True,
                      text=True).stdout
calls = []  # (from, to)
for line in code.splitlines():
    m = re.match(r"\s*([0-9a-f]+):\s+(call|jmp)q?\s+0x([0-9a-f]+)", line)
    if m:
        calls.append((int(m.group(1), 16) - base, int(m.group(3), 16) - base))
calling = set()  # sections that call on
for src, dst in calls:
    s = section_of(src)
    if s and (not (s[0] <= dst < s[0] + s[1])):
        calling.add(s[0])

faults = set()
runtime_calls = 0
for src, dst in calls:
    caller, callee = section_of(src), section_of(dst)
    if not caller or not callee or not caller[2].endswith(".obj") or callee[2].endswith(".obj"):
        continue
    runtime_calls += 1
    if callee[0] == dst and dst not in unwound and dst in calling:
        faults.add((caller[2], callee[2], callee[3]))
if not runtime_calls:
    sys.exit(f"{dll}: no call of the plugin's into the run-time libraries read (objdump's or the map's format?)")
for caller, obj, name in sorted(faults):
    print(f"{dll}: {caller} calls {obj}:{name}, which calls on and has no unwind entry")
if faults:
    sys.exit(1)
print(f"{dll}: {len(unwound)} unwind entries; no call of the plugin's leads into a run-time function without one")
