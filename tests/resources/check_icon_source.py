"""Checks that a committed icon is what its generator script draws.

    check_icon_source.py GENERATOR ICO

Images are compared by their pixels, so another zlib that packs the PNG differently does not
count as a difference.
"""

import os
import struct
import subprocess
import sys
import tempfile
import zlib


def images(ico):
    """{size: (kind, contents)}: PNG images as header and pixel rows, others as their bytes."""
    _, kind, count = struct.unpack_from("<HHH", ico)
    if kind != 1:
        raise ValueError("not an icon file")
    found = {}
    for i in range(count):
        width, _, _, _, _, _, length, offset = struct.unpack_from("<BBBBHHII", ico, 6 + 16 * i)
        data = ico[offset : offset + length]
        if data.startswith(b"\x89PNG\r\n\x1a\n"):
            chunks, pos = [], 8
            while pos < len(data):
                (n,) = struct.unpack_from(">I", data, pos)
                chunks.append((data[pos + 4 : pos + 8], data[pos + 8 : pos + 8 + n]))
                pos += 12 + n
            header = [body for name, body in chunks if name == b"IHDR"]
            pixels = zlib.decompress(b"".join(body for name, body in chunks if name == b"IDAT"))
            found[width or 256] = ("png", header, pixels)
        else:
            found[width or 256] = ("dib", data)
    return found


def main(generator, committed):
    with tempfile.TemporaryDirectory() as folder:
        fresh = os.path.join(folder, "fresh.ico")
        subprocess.run([sys.executable, generator, fresh], check=True)
        with open(fresh, "rb") as f:
            drawn = images(f.read())
    with open(committed, "rb") as f:
        stored = images(f.read())
    if drawn.keys() != stored.keys():
        print("sizes differ: drawn %s, committed %s" % (sorted(drawn), sorted(stored)))
        return 1
    stale = [size for size in sorted(drawn) if drawn[size] != stored[size]]
    if stale:
        print("committed icon differs from its generator at sizes %s; regenerate it" % stale)
        return 1
    print("icon matches its generator at sizes %s" % sorted(drawn))
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.stderr.write("usage: check_icon_source.py GENERATOR ICO\n")
        sys.exit(2)
    sys.exit(main(sys.argv[1], sys.argv[2]))
