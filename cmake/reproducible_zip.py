#!/usr/bin/env python3
"""reproducible_zip.py EPOCH ZIP...: rewrites each ZIP so that its bytes
depend on its files' names and contents only: entries sorted by name, each
dated EPOCH (seconds since 1970, UTC; ZIP cannot hold a time before 1980),
mode 0755 for folders and executables and 0644 for every other file, made
on Unix, deflated, without extra fields (which hold times and user ids) and
without comments."""
import os
import sys
import time
import zipfile

ZIP_EARLIEST = 315532800  # 1980-01-01 00:00:00 UTC


def rewrite(path, epoch):
    stamp = time.gmtime(max(epoch, ZIP_EARLIEST))[:6]
    with zipfile.ZipFile(path) as old:
        entries = [(info, b"" if info.is_dir() else old.read(info)) for info in old.infolist()]
    entries.sort(key=lambda entry: entry[0].filename)
    part = path + ".part"
    with zipfile.ZipFile(part, "w") as new:
        for info, data in entries:
            fresh = zipfile.ZipInfo(info.filename, stamp)
            fresh.create_system = 3  # Unix, so the modes below count
            mode = (info.external_attr >> 16) & 0o777
            if info.is_dir():
                fresh.external_attr = (0o40755 << 16) | 0x10
            elif mode & 0o111:
                fresh.external_attr = 0o100755 << 16
            else:
                fresh.external_attr = 0o100644 << 16
            fresh.compress_type = zipfile.ZIP_STORED if info.is_dir() else zipfile.ZIP_DEFLATED
            new.writestr(fresh, data, compresslevel=9)
    os.replace(part, path)


def main(args):
    epoch = int(args[0])
    for path in args[1:]:
        rewrite(path, epoch)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
