#!/usr/bin/env python3
"""Prints the version resource of a Windows library as one JSON object: the
fixed binary versions ("file", "product", as a.b.c.d), the string table of
the first language ("strings") and the languages it declares."""
import json
import sys

try:
    import pefile
except ImportError:
    sys.exit("pe_version.py: Debian's python3-pefile is missing (tools/setup/install package)")


def dotted(ms, ls):
    return f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"


def main(path):
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    if not getattr(pe, "VS_FIXEDFILEINFO", None):
        print(f"{path}: no version resource", file=sys.stderr)
        return 1
    fixed = pe.VS_FIXEDFILEINFO[0]
    found = {
        "file": dotted(fixed.FileVersionMS, fixed.FileVersionLS),
        "product": dotted(fixed.ProductVersionMS, fixed.ProductVersionLS),
        "strings": {},
        "languages": [],
    }
    for entry in (info for group in pe.FileInfo for info in group):
        if entry.Key == b"StringFileInfo" and not found["strings"]:
            table = entry.StringTable[0]
            found["strings"] = {k.decode(): v.decode() for k, v in table.entries.items()}
        elif entry.Key == b"VarFileInfo":
            for var in entry.Var:
                found["languages"] += [v for v in var.entry.values()]
    print(json.dumps(found, sort_keys=True))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
