#!/usr/bin/env python3
"""unzip.py ZIP DIR: unpacks ZIP into the folder DIR, emptied first, with
Python's zipfile, which reads and writes any name in any locale and folder
(CMake's extraction finds nothing in a path outside ASCII when no locale is
set, and says nothing). Each entry gets the Unix mode the ZIP records for it.
Prints each entry, one a line, as its mode in four octal digits (0000 where
the ZIP records none) and its name (a folder's ends in /).

Fails, saying why, when the ZIP cannot be read or lists no file, when an
entry's name would land outside DIR or is listed twice, or when DIR then
holds other files, or files of other sizes, than the ZIP lists."""
import os
import shutil
import stat
import sys
import zipfile


def unix_mode(info):
    return (info.external_attr >> 16) & 0o7777 if info.create_system == 3 else 0


def safe_parts(name):
    """The name's parts when it stays inside the folder it is unpacked into."""
    parts = name.rstrip("/").split("/")
    if name.startswith("/") or "\\" in name or any(part in ("", ".", "..") for part in parts):
        return None
    return parts


def unpack(zip_path, folder):
    with zipfile.ZipFile(zip_path) as package:
        entries = package.infolist()
        unsafe = [info.filename for info in entries if safe_parts(info.filename) is None]
        if unsafe:
            raise ValueError(f"entries whose names leave the folder: {unsafe}")
        names = [info.filename for info in entries]
        twice = sorted({name for name in names if names.count(name) > 1})
        if twice:
            raise ValueError(f"entries listed twice: {twice}")
        files = {info.filename: info.file_size for info in entries if not info.is_dir()}
        if not files:
            raise ValueError("it lists no file")
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        for info in entries:
            package.extract(info, folder)
    found = {}
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            found[os.path.relpath(path, folder).replace(os.sep, "/")] = os.path.getsize(path)
    if found != files:
        missing = sorted(set(files) - set(found))
        extra = sorted(set(found) - set(files))
        resized = sorted(n for n in set(files) & set(found) if files[n] != found[n])
        raise ValueError(f"{folder} does not hold what the ZIP lists: missing {missing}, not listed {extra}, "
                         f"of another size {resized}")
    # Modes once every file is written: a folder may take away its write bit.
    for info in sorted(entries, key=lambda info: info.is_dir()):
        mode = unix_mode(info)
        if mode:
            os.chmod(os.path.join(folder, *safe_parts(info.filename)), stat.S_IMODE(mode))
    return [(unix_mode(info), info.filename) for info in entries]


def main(args):
    if len(args) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        listing = unpack(args[0], args[1])
    except (OSError, ValueError, zipfile.BadZipFile) as error:
        print(f"unzip.py: cannot unpack {args[0]}: {error}", file=sys.stderr)
        return 1
    for mode, name in listing:
        print(f"{mode:04o} {name}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
