#!/usr/bin/env python3
"""build_paths.py FOLDER PATH...: fails, naming the file and the path, when
any file below FOLDER holds one of the PATHs (the source and build folders),
as UTF-8 or as UTF-16 (Windows resources)."""
import os
import sys


def main(folder, paths):
    needles = []
    for path in paths:
        path = path.rstrip("/")
        needles += [(path, path.encode()), (path, path.encode("utf-16-le"))]
    found = []
    for root, _, files in os.walk(folder):
        for name in sorted(files):
            file = os.path.join(root, name)
            data = open(file, "rb").read()
            found += [f"{file} holds {path}" for path, needle in needles if needle in data]
    for line in found:
        print(line, file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2:]))
