#!/usr/bin/env python3
"""line_ends.py crlf|lf FILE...: checks that every line of each FILE ends as
asked (the last one may have no end); names each file that does not."""
import sys


def main(style, files):
    bad = []
    for path in files:
        data = open(path, "rb").read()
        if style == "crlf":
            wrong = data.replace(b"\r\n", b"").count(b"\n") + data.replace(b"\r\n", b"").count(b"\r")
        else:
            wrong = data.count(b"\r")
        if wrong:
            bad.append(f"{path}: {wrong} line end(s) not {style.upper()}")
    for line in bad:
        print(line, file=sys.stderr)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2:]))
