#!/usr/bin/env python3
# Regenerate the application icon (run from the repository root):
#
#     python3 resources/make_icon.py resources/patcher.ico
#
# Draws a diagonal adhesive patch with a light pad in the middle, rendered from signed distance
# functions so each size is drawn for its own pixel grid rather than scaled down from a large one.
# Writes a Windows icon with 16, 32 and 48 px images as 32-bit BMP and the 256 px image as PNG.
# Needs only the standard library, and the output is the same on every run.

import math
import struct
import sys
import zlib

SIZES = (16, 32, 48, 256)

# Colours (sRGB, 0-255).
OUTLINE = (150, 88, 38)
BODY = (236, 172, 104)
BODY_LIGHT = (245, 198, 140)
PAD = (252, 239, 220)
PAD_EDGE = (214, 190, 160)
HOLE = (190, 122, 64)

# Shapes in a unit square, in the frame of the patch: u runs along it, v across it.
BODY_HALF_LENGTH = 0.47
BODY_HALF_WIDTH = 0.18
BODY_RADIUS = 0.11
PAD_HALF_LENGTH = 0.15
PAD_HALF_WIDTH = 0.125
PAD_RADIUS = 0.035
HOLE_RADIUS = 0.018
HOLES = [(su * u, sv * v) for su in (-1, 1) for sv in (-1, 1) for (u, v) in ((0.23, 0.07), (0.33, 0.07))]


def rounded_box(u, v, half_u, half_v, radius):
    """Signed distance from (u, v) to a rounded rectangle centred at the origin."""
    qu = abs(u) - half_u + radius
    qv = abs(v) - half_v + radius
    outside = math.hypot(max(qu, 0.0), max(qv, 0.0))
    inside = min(max(qu, qv), 0.0)
    return outside + inside - radius


def coverage(distance, pixel):
    """Share of a pixel covered by a shape, from the distance at its centre."""
    return min(max(0.5 - distance / pixel, 0.0), 1.0)


def over(dst, colour, alpha):
    """Composite a straight-alpha colour over a premultiplied pixel."""
    if alpha <= 0.0:
        return dst
    r, g, b, a = dst
    k = 1.0 - alpha
    return (colour[0] * alpha + r * k, colour[1] * alpha + g * k, colour[2] * alpha + b * k, alpha + a * k)


def render(size):
    """Rows of straight-alpha RGBA bytes, top row first."""
    pixel = 1.0 / size
    outline = max(pixel, 0.024)
    shadow_blur = max(pixel, 0.035)
    holes = size >= 32
    rows = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            px = (x + 0.5) * pixel - 0.5
            py = (y + 0.5) * pixel - 0.5
            # Rising from lower left to upper right: u along the patch, v across it.
            u = (px - py) / math.sqrt(2.0)
            v = (px + py) / math.sqrt(2.0)
            body = rounded_box(u, v, BODY_HALF_LENGTH, BODY_HALF_WIDTH, BODY_RADIUS)
            pixel_value = (0.0, 0.0, 0.0, 0.0)

            # Soft shadow below and to the right.
            shadow = rounded_box(u, v - 0.03, BODY_HALF_LENGTH, BODY_HALF_WIDTH, BODY_RADIUS)
            pixel_value = over(pixel_value, (0, 0, 0), 0.28 * coverage(shadow, shadow_blur * 2.0))

            pixel_value = over(pixel_value, OUTLINE, coverage(body, pixel))
            fill = body + outline
            pixel_value = over(pixel_value, BODY, coverage(fill, pixel))
            # A lighter band along the upper edge gives the patch some depth.
            band = max(fill, -(v + BODY_HALF_WIDTH * 0.35))
            pixel_value = over(pixel_value, BODY_LIGHT, coverage(band, pixel))

            if holes:
                for hu, hv in HOLES:
                    hole = math.hypot(u - hu, v - hv) - max(HOLE_RADIUS, 0.9 * pixel)
                    pixel_value = over(pixel_value, HOLE, coverage(hole, pixel))

            pad = rounded_box(u, v, PAD_HALF_LENGTH, PAD_HALF_WIDTH, PAD_RADIUS)
            pixel_value = over(pixel_value, PAD_EDGE, coverage(pad, pixel))
            pad_inner = pad + (outline * 0.6 if size >= 32 else 0.0)
            pixel_value = over(pixel_value, PAD, coverage(pad_inner, pixel))

            r, g, b, a = pixel_value
            if a <= 0.0:
                row += b"\0\0\0\0"
                continue
            row += bytes(
                (
                    min(255, round(r / a)),
                    min(255, round(g / a)),
                    min(255, round(b / a)),
                    min(255, round(a * 255.0)),
                )
            )
        rows.append(bytes(row))
    return rows


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def encode_png(size, rows):
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    raw = b"".join(b"\0" + row for row in rows)  # filter type 0 on every row
    return (
        b"\x89PNG\r\n\x1a\n"
        + png_chunk(b"IHDR", header)
        + png_chunk(b"IDAT", zlib.compress(raw, 9))
        + png_chunk(b"IEND", b"")
    )


def encode_bmp(size, rows):
    """A DIB as icons store it: double height, bottom-up BGRA, then the 1-bit AND mask."""
    mask_stride = ((size + 31) // 32) * 4
    pixels = bytearray()
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x in range(size):
            r, g, b, a = row[4 * x : 4 * x + 4]
            pixels += bytes((b, g, r, a))
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    return header + bytes(pixels) + bytes(mask)


def encode_ico(images):
    """images: (size, encoded bytes) in directory order."""
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    for size, data in images:
        dimension = 0 if size >= 256 else size  # 0 stands for 256
        entries += struct.pack("<BBBBHHII", dimension, dimension, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return directory + entries + b"".join(data for _, data in images)


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: make_icon.py OUTPUT.ico\n")
        return 2
    images = []
    for size in SIZES:
        rows = render(size)
        images.append((size, encode_png(size, rows) if size >= 256 else encode_bmp(size, rows)))
    with open(argv[1], "wb") as out:
        out.write(encode_ico(images))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
