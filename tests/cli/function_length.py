#!/usr/bin/env python3
"""Every function of the host's sources is at most LIMIT lines long, as
Universal Ctags reads their extent (their first and last lines); a longer one
is named with its file, line and length. ctags that cannot be run, or that
reports no function at all, fails the check: it never means "all short"."""
import subprocess
import sys


def main(argv):
    if len(argv) < 4:
        print("usage: function_length.py CTAGS LIMIT FOLDER...", file=sys.stderr)
        return 2
    ctags, limit, folders = argv[1], int(argv[2]), argv[3:]
    try:
        out = subprocess.run(
            [ctags, "-R", "--languages=C++", "--kinds-C++=f", "--fields=+ne", "-x",
             "--_xformat=%{end} %{line} %F %N", *folders],
            check=True, capture_output=True, text=True).stdout
    except (OSError, subprocess.CalledProcessError) as e:
        print(f"cannot list the functions with {ctags}: {e}", file=sys.stderr)
        return 1
    long_ones, seen = [], 0
    for row in out.splitlines():
        fields = row.split(" ", 3)
        if len(fields) != 4 or not fields[0].isdigit() or not fields[1].isdigit():
            print(f"cannot read ctags' line: {row!r}", file=sys.stderr)
            return 1
        end, start, path, name = int(fields[0]), int(fields[1]), fields[2], fields[3]
        seen += 1
        if end - start + 1 > limit:
            long_ones.append(f"{path}:{start}: {name} is {end - start + 1} lines long")
    if seen == 0:
        print(f"ctags found no function in {' '.join(folders)}", file=sys.stderr)
        return 1
    for line in long_ones:
        print(line)
    if long_ones:
        print(f"{len(long_ones)} of {seen} functions are longer than {limit} lines; split them into their steps")
        return 1
    print(f"{seen} functions, none longer than {limit} lines")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
