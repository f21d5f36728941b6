#!/usr/bin/env python3
"""Holds a package's THIRD-PARTY-NOTICES.txt to what the package holds.

usage: notices.py ZIP FOLDER --dwarfdump TOOL --debug FILE --pdffonts TOOL
                  [--copyright PACKAGE=FILE]...

The notices and the help file are read from the package ZIP, in its folder
FOLDER.

What the library links is read from its own debug information: the name of
every compile unit (llvm-dwarfdump; the debug file of a PE or ELF library,
or a dSYM). What the help file carries is read from its embedded fonts
(pdffonts). Each name must fall under one of the rules below, and each rule
names where the licence comes from: a licence file of the project's
licences/ folder, or a Debian package's machine-readable copyright file,
whose every stanza that covers the file (by its Files patterns) must have
its copyright lines and its licence text in the notices. Line breaks and
indentation do not count. Exits 1 naming what is missing or unknown.
"""
import argparse
import fnmatch
import os
import re
import subprocess
import sys
import tempfile
import zipfile

LICENCES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "licences")

# (what it is, a pattern over a compile unit's or a font's name, where its
# licence comes from: None for the plug-in's own code, "file:NAME" for a
# file in licences/, "debian:PACKAGE" for that package's copyright file with
# the pattern's group "path" as the file's path in its sources).
RULES = [
    ("the plug-in's own code", r"^(\./)?(source|sdk|generated)/", None),
    ("mingw-w64's C runtime and winpthreads", r"^\./(?P<path>mingw-w64-(crt|libraries)/.+)$",
     "debian:mingw-w64"),
    ("LLVM's libc++ and libc++abi", r"/lib/libcxx(abi)?/src/[^/]+$", "file:llvm-apache-2.0-with-llvm-exceptions.txt"),
    ("Zig's compiler-rt", r"^compiler_rt$", "file:zig-mit.txt"),
    ("the DejaVu Sans fonts", r"^(?P<path>DejaVuSans(-Bold)?)$", "debian:fonts-dejavu-core"),
]


def flat(text):
    """Text with its line breaks, indentation and DEP-5 blank-line dots gone."""
    lines = (line.strip() for line in text.replace("\r\n", "\n").split("\n"))
    return " ".join(" ".join(line for line in lines if line and line != ".").split())


def paragraphs(path):
    """A DEP-5 file's stanzas, each a dict of its fields (continuations kept)."""
    stanzas, fields, key = [], {}, None
    for line in open(path, encoding="utf-8").read().split("\n") + [""]:
        if not line.strip():
            if fields:
                stanzas.append(fields)
            fields, key = {}, None
        elif line[0] in " \t" and key:
            fields[key] += "\n" + line
        else:
            key, _, value = line.partition(":")
            fields[key] = value.strip()
    return stanzas


def debian_notices(copyright_file, path):
    """(what, text) that must be in the notices for the file path of the
    package: each covering stanza's copyright and licence."""
    stanzas = paragraphs(copyright_file)
    standalone = {s["License"].split("\n")[0].strip(): s["License"] for s in stanzas
                  if "License" in s and "Files" not in s}
    wanted = []
    for stanza in stanzas:
        patterns = stanza.get("Files", "").split()
        # In DEP-5, * and ? match across folders too, as fnmatch does.
        if not any(fnmatch.fnmatchcase(path, p) for p in patterns):
            continue
        name, _, body = stanza.get("License", "").partition("\n")
        if not body.strip():
            body = standalone.get(name.strip(), "").partition("\n")[2]
        wanted.append((f"the copyright of {stanza['Files'].split()[0]} ({name.strip()})", stanza.get("Copyright", "")))
        wanted.append((f"the licence {name.strip()} of {stanza['Files'].split()[0]}", body))
    return wanted


def compile_units(dwarfdump, debug):
    out = subprocess.run([dwarfdump, "--debug-info", "--recurse-depth=0", debug], check=True,
                         stdout=subprocess.PIPE, text=True).stdout
    return sorted(set(re.findall(r'DW_TAG_compile_unit\n(?:[^\n]*\n)*?\s*DW_AT_name\s*\("([^"]*)"\)', out)))


def embedded_fonts(pdffonts, pdf):
    out = subprocess.run([pdffonts, pdf], check=True, stdout=subprocess.PIPE, text=True).stdout
    fonts = []
    for line in out.splitlines()[2:]:
        # name, type words, encoding, then emb sub uni and the object number.
        columns = line.split()
        if len(columns) >= 6 and columns[-5] == "yes":
            fonts.append(re.sub(r"^[A-Z]{6}\+", "", columns[0]))
    return sorted(set(fonts))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("zip")
    parser.add_argument("folder")
    parser.add_argument("--dwarfdump", required=True)
    parser.add_argument("--debug", required=True)
    parser.add_argument("--pdffonts", required=True)
    parser.add_argument("--copyright", action="append", default=[], metavar="PACKAGE=FILE")
    args = parser.parse_args()
    copyrights = dict(c.split("=", 1) for c in args.copyright)
    where = f"{args.zip}: {args.folder}/THIRD-PARTY-NOTICES.txt"
    with zipfile.ZipFile(args.zip) as package, tempfile.TemporaryDirectory() as work:
        notices = flat(package.read(f"{args.folder}/THIRD-PARTY-NOTICES.txt").decode("utf-8"))
        pdf = os.path.join(work, "Kestrel.pdf")
        with open(pdf, "wb") as f:
            f.write(package.read(f"{args.folder}/Kestrel.pdf"))
        fonts = embedded_fonts(args.pdffonts, pdf)

    names = [("linked", n) for n in compile_units(args.dwarfdump, args.debug)]
    if not names:
        sys.exit(f"{args.debug}: no compile units in its debug information")
    names += [("embedded font", n) for n in fonts]
    problems, missing, covered = [], {}, set()
    for kind, name in names:
        rule = next(((what, m, source) for what, pattern, source in RULES
                     for m in [re.search(pattern, name)] if m), None)
        if rule is None:
            problems.append(f"{kind} {name}: no rule says whose it is and under which licence")
            continue
        what, match, source = rule
        covered.add(what)
        if source is None:
            continue
        if source.startswith("file:"):
            wanted = [(f"the licence {source[5:]}", open(os.path.join(LICENCES, source[5:]), encoding="utf-8").read())]
        else:
            package = source[7:]
            if package not in copyrights:
                sys.exit(f"no --copyright {package}=FILE given for {kind} {name}")
            wanted = debian_notices(copyrights[package], match.group("path"))
            if not wanted:
                problems.append(f"{kind} {name}: {copyrights[package]} has no stanza for {match.group('path')}")
        for label, text in wanted:
            if flat(text) not in notices:
                # Many files share a licence: the first that needs it is named.
                missing.setdefault(f"the notices lack {label} ({what})", f"{kind} {name}")
    problems += [f"{problem}, which {first} needs" for problem, first in missing.items()]
    if problems:
        print(f"{where}:")
        print("\n".join("  " + p for p in problems))
        return 1
    print(f"{where}: names the licences of {len(names)} linked files and fonts ({'; '.join(sorted(covered))})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
