#!/usr/bin/env python3
"""Writes seed inputs for the fuzz targets, one folder per target:

    python3 fuzz/make_seeds.py <corpus directory> <patchtool executable>

patch_run: small files that end in sound patch containers, some of them signed PE images whose
certificate table follows the container, so the fuzzer starts from inputs that reach the archive
rather than having to find the trailer first; some carry the checksum block that patchtool writes,
so the fuzzer starts past checksums it could never guess. archive_open: index files of both
layouts and of wrong sizes, behind the fault and shape bytes. replace_entry: byte strings that the
target reads as an archive and a sequence of calls; fixed, so every run starts from the same seeds. backup_restore: backups that
patchtool itself writes, of each set shape the target writes, and patches for the target to back up,
behind the target's shape and control bytes. plan: the
patch_run seeds behind bytes that make the archive. version_info: small PE images with a version
resource (both optional header kinds, strings with and without room to spare) and the patcher's
marker section, behind the target's fault byte.
"""
import os
import random
import struct
import subprocess
import sys
import tempfile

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


def burst(patch, records, start, end, kind):
    """`patch`, a checksummed container of `records` records, with the bytes from `start` to `end`
    changed: counted from the table's start when not negative, else from the trailer. "zero", "flip"
    or "random" (seeded, so the seeds stay the same)."""
    table = len(patch) - 24 - (24 + 8 * (records + 1)) - 16 * records
    at = lambda position: table + position if position >= 0 else len(patch) + position
    changed = bytearray(patch)
    generator = random.Random(start * 1000 + end)
    for i in range(at(start), at(end)):
        changed[i] = 0 if kind == "zero" else changed[i] ^ 0xFF if kind == "flip" else generator.randrange(256)
    return bytes(changed)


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


def pad4(data):
    return data + b"\0" * (-len(data) % 4)


def version_node(key, value=b"", value_length=0, kind=1, children=b""):
    """One node of a version resource: length, value length, type, key, value, children."""
    body = pad4(struct.pack("<HHH", 0, value_length, kind) + key.encode("utf-16-le") + b"\0\0")
    body = pad4(body + value) + children
    return pad4(struct.pack("<H", len(body)) + body[2:])


def version_resource(strings):
    """A version resource: the fixed part, then one string table of (key, value, room) strings, each
    value padded with terminators to `room` characters."""
    fixed = struct.pack("<13I", 0xFEEF04BD, 0x10000, 0x10002, 0x30004, 0x10002, 0x30004, *([0] * 7))
    table = b"".join(
        version_node(key, (value + "\0" * (room - len(value))).encode("utf-16-le"), room)
        for key, value, room in strings
    )
    info = version_node("StringFileInfo", children=version_node("040904b0", children=table))
    return version_node("VS_VERSION_INFO", fixed, len(fixed), 0, info)


def versioned(strings, pe32_plus=True, marker=True):
    """A minimal PE image whose resource section holds a version resource of `strings`, and, with
    `marker`, the section that marks a patcher."""
    optional_size = 240 if pe32_plus else 224
    sections = 2 if marker else 1
    headers = bytearray(0x200)
    headers[0:2] = b"MZ"
    struct.pack_into("<I", headers, 0x3C, 64)
    headers[64:68] = b"PE\0\0"
    struct.pack_into("<HHIIIHH", headers, 68, 0x8664 if pe32_plus else 0x14C, sections, 0, 0, 0, optional_size, 0x22)
    struct.pack_into("<H", headers, 88, 0x20B if pe32_plus else 0x10B)
    struct.pack_into("<I", headers, 88 + (108 if pe32_plus else 92), 16)
    rsrc_address = 0x1000
    # Type (version), name, language, then the data entry and the resource's bytes.
    resource = version_resource(strings)
    tree = struct.pack("<IIHHHH", 0, 0, 0, 0, 0, 1) + struct.pack("<II", 16, 0x80000000 | 24)
    tree += struct.pack("<IIHHHH", 0, 0, 0, 0, 0, 1) + struct.pack("<II", 1, 0x80000000 | 48)
    tree += struct.pack("<IIHHHH", 0, 0, 0, 0, 0, 1) + struct.pack("<II", 0x409, 72)
    tree += struct.pack("<IIII", rsrc_address + 88, len(resource), 0, 0)
    rsrc = pad4(tree + resource)
    struct.pack_into("<II", headers, 88 + (112 if pe32_plus else 96) + 2 * 8, rsrc_address, len(rsrc))
    table = 88 + optional_size
    struct.pack_into("<8sIIII", headers, table, b".rsrc", len(rsrc), rsrc_address, len(rsrc), 0x200)
    image = bytes(headers) + rsrc
    if marker:
        mark = b"this executable is a patcher 1\0\0"
        struct.pack_into("<8sIIII", headers, table + 40, b".patcher", len(mark), 0x2000, len(mark), len(image))
        image = bytes(headers) + rsrc + mark
    return image


VERSION_STRINGS = [("FileDescription", "Patch", 40), ("ProductName", "Patch", 40), ("FileVersion", "1.2.3", 16),
                   ("ProductVersion", "1.2.3", 16), ("OriginalFilename", "patcher.exe", 12)]

VERSION_INFO = {
    # fault byte, then the file
    "pe32-plus": bytes([0]) + versioned(VERSION_STRINGS),
    "pe32": bytes([0]) + versioned(VERSION_STRINGS, pe32_plus=False),
    "no-marker": bytes([0]) + versioned(VERSION_STRINGS[:2], marker=False),
    "full-rooms": bytes([0]) + versioned([(key, value, len(value) + 1) for key, value, _ in VERSION_STRINGS]),
    "failing-read": bytes([7]) + versioned(VERSION_STRINGS),
}


def record(offset, size, packing=0):
    return struct.pack("<QQQQ", offset, size, size, packing)


PATCH_RUN = {
    "in-place-and-loose": container([(3, b"A" * 45), (1207, b"L" * 10)]),
    "moved-and-packed": container([(7, b"B" * 120), (4, b"C" * 44), (7, b"D" * 120)]),
    "refused-and-skipped": container([(2715, b"E" * 8), (0xFFFFFFFF, b"F"), (5, b"")]),
    "long-loose": container([(1207, b"G" * 300)]),
    "checksummed": checksummed([(3, b"K" * 45), (1207, b"M" * 10), (9, b"")]),
    "checksummed-moved": checksummed([(7, b"N" * 120), (4, b"O" * 44)]),
    # Bursts of damage over the table, the block and the trailer head, which must never read as a
    # plain container that writes: the last record's mark and the block's magic, the table and block
    # zeroed (a hole), and random bytes from the last record through the trailer's pointer.
    "burst-mark-and-magic": burst(checksummed([(3, b"K" * 45), (1207, b"M" * 10)]), 2, 16 + 4, 32 + 8, "flip"),
    "burst-hole": burst(checksummed([(7, b"N" * 120), (1208, b"P" * 20)]), 2, 0, -24, "zero"),
    "burst-random": burst(checksummed([(3, b"Q" * 33), (4, b"R" * 44)]), 2, 16, -16, "random"),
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
    # The sixth operation, the listing of the set's folder, fails: the names stand as given.
    "fault-on-listing": bytes([0x3D, 0xE2, 0xFF, 0xFF, 0xFF, 0x04, 0x00, 0x00]),
}


# Patches to back up, each with the control bytes of backup_restore (options and faults, the change
# to the set, where it goes) that its seed starts with.
BACKUP_PATCHES = {
    "in-place-and-loose": (bytes([1, 0, 0, 0]), container([(3, b"A" * 45), (1207, b"L" * 10)])),
    "moved-and-packed": (bytes([1, 3, 9, 0]), container([(7, b"B" * 120), (4, b"C" * 44), (1, b"D" * 41)])),
    "both-loose-files": (bytes([0, 0, 0, 0]), container([(1208, b"E" * 3000), (1207, b"F"), (2, b"G" * 42)])),
    "dry-run": (bytes([3, 2, 200, 0]), container([(5, b"H" * 45), (6, b"I" * 46)])),
    "fault": (bytes([1 | 12 << 2, 0x80, 0, 0]), container([(0, b"J" * 40), (1208, b"K" * 7)])),
    "nothing-saved": (bytes([1, 0, 0, 0]), container([(2715, b"M" * 8), (9, b"")])),
}


# The set shapes of backup_restore, in the order of BackupRestoreFuzzer.cpp's SHAPES: (name, entry
# count, loose files, no res folder, empty data file). The first is the one BACKUP_PATCHES are made of.
BACKUP_SHAPES = [
    ("two-loose-files", 1207, 2, False, False),
    ("no-res-folder", 1207, 0, True, False),
    ("empty-res-folder", 1207, 0, False, False),
    ("one-loose-file", 1207, 1, False, False),
    ("many-loose-files", 1207, 8, False, False),
    ("long-index", 1366, 2, False, False),
    ("empty-data-file", 1207, 2, False, True),
]

# The patch that each shape's own seed backs up: an entry in place, one moved, and the first two loose
# files.
SHAPE_PATCH = container([(3, b"S" * 43), (7, b"T" * 200), (1207, b"U" * 12), (1208, b"V" * 5)])


def backup_set(directory, shape):
    """A set that backup_restore writes (BackupRestoreFuzzer.cpp's WriteSet)."""
    _, entry_count, loose_files, no_res_folder, empty_data_file = shape
    entries = [] if empty_data_file else [record(64 * i, 40 + i, 1 if i % 5 == 4 else 0) for i in range(16)]
    with open(os.path.join(directory, "DATA0.RKV"), "wb") as out:
        out.write(b"".join(entries) + bytes(32 * (entry_count - len(entries))))
    with open(os.path.join(directory, "DATA1.RKV"), "wb") as out:
        out.write(b"" if empty_data_file else bytes((i * 7 + 3) & 0xFF for i in range(1024)))
    if no_res_folder:
        return
    os.makedirs(os.path.join(directory, "res"))
    for i in range(loose_files):
        with open(os.path.join(directory, "res", "D%05d.bin" % i), "wb") as out:
            out.write(bytes([0x52 + i]) * (2048 + 128 if i == 0 else 300 + 37 * (i - 1)))


def backups(patchtool):
    """Backups that patchtool writes of those sets: of the first, one for each patch of BACKUP_PATCHES;
    of every shape, one of SHAPE_PATCH. And the patches themselves behind a run byte, for the target
    to back up and run (whole, not at all, stopped part-way). Each seed starts with its shape byte."""
    seeds = {}
    for run, (name, (control, patch)) in enumerate(BACKUP_PATCHES.items()):
        seeds["made-" + name] = bytes([0]) + control + bytes([(1, 0, 9)[run % 3]]) + patch
    for number, shape in enumerate(BACKUP_SHAPES):
        seeds["made-shape-" + shape[0]] = bytes([number, 1, 0, 0, 0, 1]) + SHAPE_PATCH
    with tempfile.TemporaryDirectory() as scratch:
        made = [(0, name, control, patch) for name, (control, patch) in BACKUP_PATCHES.items()]
        made += [(number, "shape-" + shape[0], bytes([1, 0, 0, 0]), SHAPE_PATCH)
                 for number, shape in enumerate(BACKUP_SHAPES)]
        for number, name, control, patch in made:
            folder = os.path.join(scratch, name)
            os.makedirs(folder)
            backup_set(folder, BACKUP_SHAPES[number])
            patch_path = os.path.join(scratch, name + ".patch")
            backup_path = os.path.join(scratch, name + ".ptb")
            with open(patch_path, "wb") as out:
                out.write(patch)
            subprocess.run([patchtool, "backup", patch_path, folder, "-o", backup_path], check=True,
                           stdout=subprocess.DEVNULL)
            with open(backup_path, "rb") as backup:
                seeds[name] = bytes([number]) + control + backup.read()
    return seeds


def plan_prefix(*consumed):
    """The archive bytes of plan: PlanFuzzer.cpp takes its values from their end backwards, so these
    are the bytes in the order it takes them; the rest read as 0."""
    return bytes(24 - len(consumed)) + bytes(reversed(consumed))


# Values in the order WriteSet takes them: long layout, data file length (two bytes), records to
# change, then (here none changed) how the set is broken, and each loose file's state and length.
PLAN_PREFIXES = {
    "short-layout": plan_prefix(0, 0x04, 0x00),
    "long-layout": plan_prefix(1, 0x04, 0x00),
    "empty-data-file": plan_prefix(0, 0, 0),
    "loose-folder-and-missing": plan_prefix(0, 0x04, 0x00, 0, 0, 3, 2, 0, 0x01, 0x00),
    "no-data-file": plan_prefix(0, 0x04, 0x00, 0, 14),
}


def main():
    directory, patchtool = sys.argv[1], sys.argv[2]
    rng = random.Random(1)
    replace_entry = {"random-%d" % i: bytes(rng.randrange(256) for _ in range(160 + 40 * i)) for i in range(6)}
    plan = {
        prefix_name + "-" + name: prefix + patch
        for prefix_name, prefix in PLAN_PREFIXES.items()
        for name, patch in PATCH_RUN.items()
    }
    for target, seeds in (
        ("patch_run", PATCH_RUN),
        ("archive_open", ARCHIVE_OPEN),
        ("replace_entry", replace_entry),
        ("backup_restore", backups(patchtool)),
        ("plan", plan),
        ("version_info", VERSION_INFO),
    ):
        os.makedirs(os.path.join(directory, target), exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(directory, target, name), "wb") as out:
                out.write(data)


if __name__ == "__main__":
    main()
