#!/usr/bin/env python3
"""Shows that notices.py fails, naming the licence, on a package whose
notices lack a text that what it holds asks for: copies of a ZIP whose
THIRD-PARTY-NOTICES.txt has one notice cut out.

usage: notices_test.py WORK ZIP FOLDER NOTICES-ARGS...
"""
import os
import shutil
import subprocess
import sys
import zipfile

# (what is cut out of the notices: its first and last line, the words the
# failure must hold)
CASES = [
    ("Copyright: 1997-2001 Lucent Technologies", "THIS SOFTWARE.", "the licence Lucent"),
    ("Copyright: Copyright (c) 2003 by Bitstream, Inc. All Rights Reserved.", "org.",
     "the licence bitstream-vera"),
]


def main():
    work, source, folder, rest = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "notices.py")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    entry = f"{folder}/THIRD-PARTY-NOTICES.txt"
    failures = 0
    for number, (first, last, expected) in enumerate(CASES):
        copy = os.path.join(work, f"{number}-{os.path.basename(source)}")
        with zipfile.ZipFile(source) as original, zipfile.ZipFile(copy, "w") as cut:
            for info in original.infolist():
                data = original.read(info)
                if info.filename == entry:
                    text = data.decode("utf-8")
                    start = text.index(first)
                    end = text.index(last, start) + len(last)
                    data = (text[:start] + text[end:]).encode("utf-8")
                cut.writestr(info, data)
        result = subprocess.run([sys.executable, script, copy, folder] + rest, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True)
        if result.returncode != 1 or expected not in result.stdout:
            print(f"without '{first}': exit {result.returncode}, expected 1 naming '{expected}':\n{result.stdout}")
            failures += 1
        else:
            print(f"without '{first}': {result.stdout.splitlines()[1].strip()}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
