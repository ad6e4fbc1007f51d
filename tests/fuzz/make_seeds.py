#!/usr/bin/env python3
"""Seed inputs for the fuzz targets: the default Talvane.ini, the tuned pair of tests/native/data,
and one file (with its Talvane_custom.ini) per case of tools/warning_cases.txt.
make_seeds.py ROOT OUT"""
import os
import sys

MARK = b"\n;;custom;;\n"


def main():
    root, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    data = os.path.join(root, "tests", "native", "data")
    seeds = {}
    with open(os.path.join(data, "default_Talvane.ini"), "rb") as f:
        seeds["default"] = f.read()
    tuned = os.path.join(data, "tuned")
    with open(os.path.join(tuned, "Talvane.ini"), "rb") as f, open(os.path.join(tuned, "Talvane_custom.ini"), "rb") as g:
        seeds["tuned"] = f.read() + MARK + g.read()
    case, ini, custom = None, [], None
    n = 0

    def flush():
        nonlocal n
        if case is None:
            return
        text = b"[General]\r\nVersion = 4\r\n" + b"".join(l + b"\r\n" for l in ini)
        if custom is not None:
            text += MARK + b"".join(l + b"\r\n" for l in custom)
        seeds["case%03d" % n] = text
        n += 1

    with open(os.path.join(root, "tools", "warning_cases.txt"), "rb") as f:
        for raw in f.read().split(b"\n"):
            if raw.startswith(b"case:"):
                flush()
                case, ini, custom = raw, [], None
            elif raw.startswith(b"ini:"):
                ini.append(raw[5:] if raw[4:5] == b" " else raw[4:])
            elif raw.startswith(b"custom:"):
                custom = (custom or []) + [raw[8:] if raw[7:8] == b" " else raw[7:]]
    flush()
    for name, text in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(text)
    print("%d seeds in %s" % (len(seeds), out))


main()
