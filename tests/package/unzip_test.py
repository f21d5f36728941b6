#!/usr/bin/env python3
"""unzip_test.py UNZIP WORK: unzip.py (UNZIP) unpacks a ZIP with a non-ASCII
entry into a folder whose path holds a blank and non-ASCII letters, run with
no locale at all, and gives each entry its mode; it fails, saying why, on a
ZIP that lists no file, an entry that leaves the folder or is listed twice,
and an unpacking that leaves a listed file out."""
import os
import runpy
import shutil
import subprocess
import sys
import warnings
import zipfile

failures = []


def write_zip(path, entries):
    """entries: (name, mode, data); a name ending in / is a folder."""
    with zipfile.ZipFile(path, "w") as z:
        for name, mode, data in entries:
            info = zipfile.ZipInfo(name)
            info.create_system = 3
            info.external_attr = (mode << 16) | (0x10 if name.endswith("/") else 0)
            z.writestr(info, data)


def run(unzip, zip_path, folder):
    env = {k: v for k, v in os.environ.items() if k not in ("LANG", "LANGUAGE") and not k.startswith("LC_")}
    return subprocess.run([sys.executable, unzip, zip_path, folder], env=env, capture_output=True, text=True)


def expect(what, ok):
    if not ok:
        failures.append(what)


def main(unzip, work):
    shutil.rmtree(work, ignore_errors=True)
    odd = os.path.join(work, "space test", "ünï k")
    os.makedirs(odd)
    good = os.path.join(odd, "paquet é.zip")
    write_zip(good, [("kestrel/", 0o40755, b""), ("kestrel/kestrel.so", 0o100755, b"\x7fELF"),
                     ("kestrel/res/strings_fr-FR/café.str", 0o100644, b"STRINGTABLE\n")])
    folder = os.path.join(odd, "déballé")
    r = run(unzip, good, folder)
    expect(f"a good ZIP: exit {r.returncode}: {r.stderr}", r.returncode == 0)
    expect(f"the listing: {r.stdout!r}", r.stdout.splitlines() == [
        "0755 kestrel/", "0755 kestrel/kestrel.so", "0644 kestrel/res/strings_fr-FR/café.str"])
    library = os.path.join(folder, "kestrel", "kestrel.so")
    text = os.path.join(folder, "kestrel", "res", "strings_fr-FR", "café.str")
    expect("the library's content", os.path.isfile(library) and open(library, "rb").read() == b"\x7fELF")
    expect("the library's mode", os.path.isfile(library) and os.stat(library).st_mode & 0o777 == 0o755)
    expect("the text's mode", os.path.isfile(text) and os.stat(text).st_mode & 0o777 == 0o644)

    bad = {
        "lists no file": [("kestrel/", 0o40755, b"")],
        "leave the folder": [("../kestrel.so", 0o100755, b"x")],
        "listed twice": [("kestrel/a.txt", 0o100644, b"x"), ("kestrel/a.txt", 0o100644, b"y")],
    }
    warnings.simplefilter("ignore")  # zipfile's about the name written twice
    for said, entries in bad.items():
        path = os.path.join(odd, "bad.zip")
        write_zip(path, entries)
        r = run(unzip, path, os.path.join(odd, "bad"))
        expect(f"a ZIP that {said}: exit {r.returncode}, {r.stderr!r}", r.returncode == 1 and said in r.stderr)
    expect("nothing left outside the folder", not os.path.exists(os.path.join(odd, "kestrel.so")))

    # An extraction that writes nothing (as CMake's does in such a folder
    # with no locale) is a failure, not an empty package.
    module = runpy.run_path(unzip)
    original = zipfile.ZipFile.extract
    zipfile.ZipFile.extract = lambda self, member, path=None, pwd=None: None
    try:
        module["unpack"](good, os.path.join(odd, "nothing"))
        failures.append("an extraction that wrote nothing passed")
    except ValueError as error:
        expect(f"what it says: {error}", "missing ['kestrel/kestrel.so'" in str(error))
    finally:
        zipfile.ZipFile.extract = original

    for failure in failures:
        print(f"FAILED: {failure}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
