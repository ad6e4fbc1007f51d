#!/usr/bin/env python3
"""Checks that a PE file is x86-64 code compiled by Microsoft's C/C++ compiler.

The Rich header (between the DOS stub and the PE header) is the linker's list of the tools that
built the file's objects, XOR-masked with a key: product id, tool build and object count per
entry. clang-cl's and GCC's objects are not in it. Visual C++ 2010 names its C and C++ compilers
0x6D and 0x6E; 2015 and later 0x104-0x10B (plain, LTCG and PGO forms). Prints one line and exits
0 when the file has such objects, 1 otherwise.
"""
import struct
import sys

COMPILERS = {0x6D, 0x6E, *range(0x104, 0x10C)}


def main(path):
    data = open(path, "rb").read()
    (lfanew,) = struct.unpack_from("<I", data, 0x3C)
    if data[lfanew:lfanew + 4] != b"PE\0\0" or struct.unpack_from("<H", data, lfanew + 4)[0] != 0x8664:
        print(f"{path}: not an x86-64 PE file", file=sys.stderr)
        return 1
    rich = data.find(b"Rich", 0x80, lfanew)
    if rich < 0:
        print(f"{path}: no Rich header: not linked by Microsoft's linker", file=sys.stderr)
        return 1
    (key,) = struct.unpack_from("<I", data, rich + 4)
    start = data.find(struct.pack("<I", 0x536E6144 ^ key), 0x80, rich)  # "DanS", masked
    objects, builds = 0, set()
    for at in range(start + 16, rich, 8):
        comp, count = (v ^ key for v in struct.unpack_from("<II", data, at))
        if comp >> 16 in COMPILERS:
            objects += count
            builds.add(comp & 0xFFFF)
    if objects < 10:
        print(f"{path}: the Rich header lists no objects of Microsoft's C/C++ compiler", file=sys.stderr)
        return 1
    name = path.split("/package/")[-1]
    print(f"  {name}: {objects} objects compiled by MSVC (compiler builds {', '.join(map(str, sorted(builds)))})")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
