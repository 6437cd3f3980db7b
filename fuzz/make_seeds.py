#!/usr/bin/env python3
"""Writes seed inputs for patch_run_fuzzer: small files that end in sound patch containers, some of
them signed PE images whose certificate table follows the container, so the fuzzer starts from
inputs that reach the archive rather than having to find the trailer first.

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


def signed(container_end, pe32_plus=True, padding=0):
    """A minimal PE image, then the container, `padding` zero bytes and a certificate table that the
    security entry of the data directory names, as signing leaves a patch."""
    optional_size = 240 if pe32_plus else 224
    headers = bytearray(64 + 24 + optional_size)
    headers[0:2] = b"MZ"
    struct.pack_into("<I", headers, 0x3C, 64)
    headers[64:68] = b"PE\0\0"
    struct.pack_into("<HHIIIHH", headers, 68, 0x8664 if pe32_plus else 0x14C, 0, 0, 0, 0, optional_size, 0x22)
    struct.pack_into("<H", headers, 88, 0x20B if pe32_plus else 0x10B)
    struct.pack_into("<I", headers, 88 + (108 if pe32_plus else 92), 16)
    image = container_end(bytes(headers)) + b"\0" * padding
    certificates = b"\x30\x82" + bytes(range(62))
    struct.pack_into("<II", headers, 88 + (144 if pe32_plus else 128), len(image), len(certificates))
    return bytes(headers) + image[len(headers) :] + certificates


SEEDS = {
    "in-place-and-loose": container([(3, b"A" * 45), (1207, b"L" * 10)]),
    "moved-and-packed": container([(7, b"B" * 120), (4, b"C" * 44), (7, b"D" * 120)]),
    "refused-and-skipped": container([(2715, b"E" * 8), (0xFFFFFFFF, b"F"), (5, b"")]),
    "long-loose": container([(1207, b"G" * 300)]),
    "signed": signed(lambda headers: container([(3, b"H" * 45), (1207, b"I" * 10)], headers)),
    "signed-padded-pe32": signed(lambda headers: container([(7, b"J" * 13)], headers), False, 5),
}


def main():
    directory = sys.argv[1]
    os.makedirs(directory, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(directory, name), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main()
