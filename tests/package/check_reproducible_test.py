#!/usr/bin/env python3
"""check_reproducible_test.py CHECKER PACKAGES WORK: the comparison of
tools/check-reproducible (CHECKER) names what differs. The package folder
PACKAGES is copied twice into WORK; in the second copy the Windows DLL gets a
PE time stamp and a build path in its read-only data, and the help file
another creation date, as a build that leaks them would. The checker must
pass the two untouched copies, then fail the pair, naming each file, the
DLL's section and its time stamp."""
import glob
import os
import shutil
import subprocess
import sys
import zipfile

import pefile

PATH = b"/home/builder/kestrel/source/kview.cpp"


def tamper(zip_path):
    with zipfile.ZipFile(zip_path) as z:
        entries = [(info, z.read(info)) for info in z.infolist()]
    out = []
    for info, data in entries:
        if info.filename.endswith(".xdl64"):
            pe = pefile.PE(data=data, fast_load=True)
            stamp = pe.FILE_HEADER.get_field_absolute_offset("TimeDateStamp")
            data = bytearray(data)
            data[stamp:stamp + 4] = (1766102400).to_bytes(4, "little")
            rdata = next(s for s in pe.sections if s.Name.rstrip(b"\0") == b".rdata")
            start = rdata.PointerToRawData
            at = data.index(b"Kestrel v", start)
            data[at:at + len(PATH)] = PATH
            data = bytes(data)
        elif info.filename.endswith(".pdf"):
            data = data.replace(b"/CreationDate (D:", b"/CreationDate (D:1", 1)
        out.append((info, data))
    with zipfile.ZipFile(zip_path, "w") as z:
        for info, data in out:
            z.writestr(info, data)


def checker(checker_path, a, b):
    result = subprocess.run([sys.executable, checker_path, "--compare", a, b], stdout=subprocess.PIPE, text=True)
    return result.returncode, result.stdout


def main(checker_path, packages, work):
    shutil.rmtree(work, ignore_errors=True)
    copies = []
    for side in ("a", "b"):
        folder = os.path.join(work, side)
        os.makedirs(folder)
        for name in glob.glob(os.path.join(packages, "*.zip")) + [os.path.join(packages, "SHA256SUMS")]:
            shutil.copy(name, folder)
        copies.append(folder)
    rc, out = checker(checker_path, *copies)
    if rc != 0:
        sys.exit(f"the checker fails two identical package folders:\n{out}")
    (windows,) = glob.glob(os.path.join(copies[1], "*-windows-x86_64.zip"))
    tamper(windows)
    rc, out = checker(checker_path, *copies)
    zip_name = os.path.basename(windows)
    wanted = [f"{zip_name}: kestrel/kestrel.xdl64 differs", "section .rdata differs",
              f"{zip_name}: kestrel/Kestrel.pdf differs", "CreationDate"]
    missing = [w for w in wanted if w not in out]
    if rc != 1 or missing:
        sys.exit(f"the checker (exit {rc}) does not say {missing}:\n{out}")
    # The time stamp alone lies outside every section: the checker shows the
    # header line that holds it.
    tamper_only_stamp = os.path.join(work, "c")
    shutil.copytree(copies[0], tamper_only_stamp)
    (windows,) = glob.glob(os.path.join(tamper_only_stamp, "*-windows-x86_64.zip"))
    with zipfile.ZipFile(windows) as z:
        entries = [(info, z.read(info)) for info in z.infolist()]
    with zipfile.ZipFile(windows, "w") as z:
        for info, data in entries:
            if info.filename.endswith(".xdl64"):
                pe = pefile.PE(data=data, fast_load=True)
                stamp = pe.FILE_HEADER.get_field_absolute_offset("TimeDateStamp")
                data = data[:stamp] + (1766102400).to_bytes(4, "little") + data[stamp + 4:]
            z.writestr(info, data)
    rc, out = checker(checker_path, copies[0], tamper_only_stamp)
    if rc != 1 or "outside every section" not in out or "Time/Date" not in out:
        sys.exit(f"the checker (exit {rc}) does not show the PE time stamp:\n{out}")
    print(out)
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
