#!/usr/bin/env python3
"""Writes seed inputs for patch_run_fuzzer: small files that end in sound patch containers, so the
fuzzer starts from inputs that reach the archive rather than having to find the trailer first.

    python3 fuzz/make_seeds.py <corpus directory>
"""
import os
import struct
import sys


def container(records, prefix=b"\x7fEXE" * 4):
    """records: (entry, payload) pairs; the payloads follow the prefix, then table and trailer."""
    body = bytearray(prefix)
    table = bytearray()
    for entry, payload in records:
        table += struct.pack("<IIII", entry, 0, len(body), len(payload))
        body += payload
    offset = len(body)
    return bytes(body + table + struct.pack("<IIII", 1, 0, offset, len(records)) + b"PATCHDAT")


SEEDS = {
    "in-place-and-loose": container([(3, b"A" * 45), (1207, b"L" * 10)]),
    "moved-and-packed": container([(7, b"B" * 120), (4, b"C" * 44), (7, b"D" * 120)]),
    "refused-and-skipped": container([(2715, b"E" * 8), (0xFFFFFFFF, b"F"), (5, b"")]),
    "long-loose": container([(1207, b"G" * 300)]),
}


def main():
    directory = sys.argv[1]
    os.makedirs(directory, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(directory, name), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main()
