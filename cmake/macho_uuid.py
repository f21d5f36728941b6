#!/usr/bin/env python3
"""Gives a linked Mach-O file a UUID made from what a user gets of it.

usage: macho_uuid.py STRIP FILE

lld hashes the whole output for LC_UUID, and that includes the debug map,
which names the Zig cache's objects by their absolute paths and the C++
runtime's sources by the checkout that first filled the cache. The UUID,
and with it the signed first page of the shipped file, would then follow
where the cache lives. This script strips a copy of FILE as the install
does (STRIP -S -x), hashes the copy with its UUID zeroed and without its
signature, writes that hash as FILE's UUID and signs FILE again ad hoc (the
page hashes of its code directories). dsymutil, run after it, gives the
dSYM the same UUID, and the installed file keeps it.
"""
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile

MH_MAGIC_64 = 0xFEEDFACF
LC_UUID = 0x1B
LC_CODE_SIGNATURE = 0x1D
CSMAGIC_EMBEDDED_SIGNATURE = 0xFADE0CC0
CSMAGIC_CODEDIRECTORY = 0xFADE0C02
HASHES = {1: hashlib.sha1, 2: hashlib.sha256}


def fail(path, message):
    sys.exit(f"macho_uuid: {path}: {message}")


def load_commands(data, path):
    """(offset of the UUID's 16 bytes, (signature offset, size))."""
    if len(data) < 32 or struct.unpack_from("<I", data, 0)[0] != MH_MAGIC_64:
        fail(path, "not a 64-bit Mach-O file")
    ncmds = struct.unpack_from("<I", data, 16)[0]
    offset, uuid, signature = 32, None, None
    for _ in range(ncmds):
        cmd, size = struct.unpack_from("<II", data, offset)
        if cmd == LC_UUID:
            uuid = offset + 8
        elif cmd == LC_CODE_SIGNATURE:
            signature = struct.unpack_from("<II", data, offset + 8)
        offset += size
    if uuid is None or signature is None:
        fail(path, "has no LC_UUID or no LC_CODE_SIGNATURE")
    return uuid, signature


def content_uuid(data, path):
    """The hash of the file up to its signature, its UUID counted as zeros,
    shaped as a name-based UUID (version 3, RFC 4122 variant) as ld64 does."""
    uuid, (start, _) = load_commands(data, path)
    body = bytearray(data[:start])
    body[uuid:uuid + 16] = bytes(16)
    digest = bytearray(hashlib.sha256(body).digest()[:16])
    digest[6] = (digest[6] & 0x0F) | 0x30
    digest[8] = (digest[8] & 0x3F) | 0x80
    return bytes(digest)


def sign_again(data, path):
    """Every code directory's page hashes, made anew from the file."""
    _, (start, length) = load_commands(data, path)
    blob_magic, _, count = struct.unpack_from(">III", data, start)
    if blob_magic != CSMAGIC_EMBEDDED_SIGNATURE:
        fail(path, f"signature magic {blob_magic:#x}")
    for index in range(count):
        _, at = struct.unpack_from(">II", data, start + 12 + 8 * index)
        directory = start + at
        if struct.unpack_from(">I", data, directory)[0] != CSMAGIC_CODEDIRECTORY:
            continue
        (_, _, _, _, hash_at, _, _, pages, limit, hash_size, hash_type, _,
         page_shift) = struct.unpack_from(">IIIIIIIIIBBBB", data, directory)
        if hash_type not in HASHES or limit > start:
            fail(path, "a code directory this script cannot sign again")
        page = 1 << page_shift
        for number in range(pages):
            piece = bytes(data[number * page:min((number + 1) * page, limit)])
            slot = directory + hash_at + number * hash_size
            data[slot:slot + hash_size] = HASHES[hash_type](piece).digest()[:hash_size]


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.split("\n\n")[1])
    strip, path = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as work:
        copy = os.path.join(work, os.path.basename(path))
        shutil.copyfile(path, copy)
        subprocess.run([strip, "-S", "-x", copy], check=True)
        with open(copy, "rb") as f:
            uuid = content_uuid(f.read(), copy)
    with open(path, "rb") as f:
        data = bytearray(f.read())
    at, _ = load_commands(data, path)
    data[at:at + 16] = uuid
    sign_again(data, path)
    # Written beside it and renamed, so a failed write leaves no half file.
    partial = path + ".uuid"
    with open(partial, "wb") as f:
        f.write(data)
    shutil.copymode(path, partial)
    os.replace(partial, path)


if __name__ == "__main__":
    main()
