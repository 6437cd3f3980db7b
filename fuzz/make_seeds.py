#!/usr/bin/env python3
"""Writes seed inputs for the fuzz targets, one folder per target:

    python3 fuzz/make_seeds.py <corpus directory>

patch_run: small files that end in sound patch containers, some of them signed PE images whose
certificate table follows the container, so the fuzzer starts from inputs that reach the archive
rather than having to find the trailer first; some carry the checksum block that patchtool writes,
so the fuzzer starts past checksums it could never guess. archive_open: index files of both
layouts and of wrong sizes, behind the fault and shape bytes. replace_entry: byte strings that the
target reads as an archive and a sequence of calls; fixed, so every run starts from the same seeds.
"""
import os
import random
import struct
import sys

import xxhash


def container(records, prefix=b"\x7fEXE" * 4):
    """records: (entry, payload) pairs; the payloads follow the prefix, then table and trailer."""
    body = bytearray(prefix)
    table = bytearray()
    for entry, payload in records:
        table += struct.pack("<IIII", entry, 0, len(body), len(payload))
        body += payload
    offset = len(body)
    return bytes(body + table + struct.pack("<IIII", 1, 0, offset, len(records)) + b"PATCHDAT")


def checksummed(records, prefix=b"\x7fEXE" * 4):
    """As container, with the checksum block after the table: the trailer head's reserved field points
    at it and every record's reserved field holds the mark "CSUM"."""
    body = bytearray(prefix)
    table = bytearray()
    sums = []
    for entry, payload in records:
        table += struct.pack("<I4sII", entry, b"CSUM", len(body), len(payload))
        sums.append(xxhash.xxh3_64_intdigest(payload))
        body += payload
    offset = len(body)
    head = struct.pack("<IIII", 1, offset + len(table), offset, len(records))
    block = b"PATCHSUM" + struct.pack("<IIQ", 1, len(records), xxhash.xxh3_64_intdigest(bytes(table) + head))
    block += b"".join(struct.pack("<Q", value) for value in sums)
    block += struct.pack("<Q", xxhash.xxh3_64_intdigest(block))
    return bytes(body + table + block + head + b"PATCHDAT")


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


def record(offset, size, packing=0):
    return struct.pack("<QQQQ", offset, size, size, packing)


PATCH_RUN = {
    "in-place-and-loose": container([(3, b"A" * 45), (1207, b"L" * 10)]),
    "moved-and-packed": container([(7, b"B" * 120), (4, b"C" * 44), (7, b"D" * 120)]),
    "refused-and-skipped": container([(2715, b"E" * 8), (0xFFFFFFFF, b"F"), (5, b"")]),
    "long-loose": container([(1207, b"G" * 300)]),
    "checksummed": checksummed([(3, b"K" * 45), (1207, b"M" * 10), (9, b"")]),
    "checksummed-moved": checksummed([(7, b"N" * 120), (4, b"O" * 44)]),
    "signed": signed(lambda headers: container([(3, b"H" * 45), (1207, b"I" * 10)], headers)),
    "signed-padded-pe32": signed(lambda headers: container([(7, b"J" * 13)], headers), False, 5),
}

ARCHIVE_OPEN = {
    # fault byte, shape byte, bytes
    "short-layout": bytes([0, 0]) + record(0, 100) + record(128, 0, 7),
    "long-layout": bytes([0, 2]) + record(64, 40, 1) + record(0, 0, 0),
    "exact-short-file": bytes([0, 1]) + record(0, 100) * 1207,
    "wrong-size": bytes([0, 1]) + record(0, 100) * 3,
    "fault-on-read": bytes([2, 0]) + record(5, 5),
    "fault-from-then-on": bytes([0x81, 2]) + record(5, 5),
}


def main():
    directory = sys.argv[1]
    rng = random.Random(1)
    replace_entry = {"random-%d" % i: bytes(rng.randrange(256) for _ in range(160 + 40 * i)) for i in range(6)}
    for target, seeds in (("patch_run", PATCH_RUN), ("archive_open", ARCHIVE_OPEN), ("replace_entry", replace_entry)):
        os.makedirs(os.path.join(directory, target), exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(directory, target, name), "wb") as out:
                out.write(data)


if __name__ == "__main__":
    main()
