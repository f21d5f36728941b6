#!/usr/bin/env python3
"""Checks the ad-hoc code signature of a Mach-O file: the code directory's
hash of every page up to its code limit must match the file as it is, so a
change after signing (stripping, say) that did not sign again is caught.
Prints the signature's identifier; exits 1 on any mismatch."""
import hashlib
import struct
import sys

LC_CODE_SIGNATURE = 0x1D
CSMAGIC_EMBEDDED_SIGNATURE = 0xFADE0CC0
CSMAGIC_CODEDIRECTORY = 0xFADE0C02
HASHES = {1: hashlib.sha1, 2: hashlib.sha256}


def fail(message):
    print(f"{sys.argv[1]}: {message}")
    sys.exit(1)


def main():
    data = open(sys.argv[1], "rb").read()
    magic, _, _, _, ncmds, _, _, _ = struct.unpack_from("<IiiIIIII", data, 0)
    if magic != 0xFEEDFACF:
        fail("not a 64-bit Mach-O file")
    offset, signature = 32, None
    for _ in range(ncmds):
        cmd, size = struct.unpack_from("<II", data, offset)
        if cmd == LC_CODE_SIGNATURE:
            signature = struct.unpack_from("<II", data, offset + 8)
        offset += size
    if signature is None:
        fail("no LC_CODE_SIGNATURE")
    start, length = signature
    blob = data[start:start + length]
    magic, _, count = struct.unpack_from(">III", blob, 0)
    if magic != CSMAGIC_EMBEDDED_SIGNATURE:
        fail(f"signature magic {magic:#x}")
    directories = 0
    for index in range(count):
        _, at = struct.unpack_from(">II", blob, 12 + 8 * index)
        if struct.unpack_from(">I", blob, at)[0] != CSMAGIC_CODEDIRECTORY:
            continue
        directories += 1
        (_, _, _, _, hash_at, ident_at, _, pages, limit, hash_size, hash_type, _,
         page_shift) = struct.unpack_from(">IIIIIIIIIBBBB", blob, at)
        if hash_type not in HASHES:
            fail(f"unknown hash type {hash_type}")
        if limit != start:
            fail(f"code limit {limit} is not where the signature starts ({start})")
        page = 1 << page_shift
        for number in range(pages):
            piece = data[number * page:min((number + 1) * page, limit)]
            want = blob[at + hash_at + number * hash_size:at + hash_at + (number + 1) * hash_size]
            if HASHES[hash_type](piece).digest()[:hash_size] != want:
                fail(f"page {number} does not match its hash")
        ident = blob[at + ident_at:blob.index(b"\0", at + ident_at)].decode()
        print(f"signed ad hoc as {ident}, {pages} pages match")
    if directories == 0:
        fail("signature without a code directory")


main()
