#!/usr/bin/env python3
"""Makes the built-in background pictures, their thumbnails and the add tile's icon.

Writes, next to this script: Free/free_NNN.png and Paid/paid_NNN.png (960x540), their thumbnails
Free/thumbs/free_NNN.png and Paid/thumbs/paid_NNN.png (320x180) and addBGIcon.png (316x200).
The pictures are plain gradients and patterns drawn here, with Python's standard library only;
run it again to remake them (the output is the same on every run).
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
WIDTH, HEIGHT = 960, 540
THUMB_WIDTH, THUMB_HEIGHT = 320, 180

FREE_COUNT = 11
PAID_COUNT = 7


def write_png(path, width, height, rows, alpha=False):
    """rows: a list of `height` bytes objects of width * (3 or 4) bytes each."""
    raw = b"".join(b"\x00" + row for row in rows)
    colour_type = 6 if alpha else 2

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def mix(a, b, t):
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(3))


def render(width, height, pixel):
    """pixel(u, v) -> (r, g, b) with u, v in [0, 1)."""
    rows = []
    for y in range(height):
        v = y / height
        row = bytearray()
        for x in range(width):
            row.extend(pixel(x / width, v))
        rows.append(bytes(row))
    return rows


# Each style draws one background from two colours; the index picks style and colours.
def linear(c1, c2, angle):
    dx, dy = math.cos(angle), math.sin(angle)
    span = abs(dx) + abs(dy)
    return lambda u, v: mix(c1, c2, ((u - 0.5) * dx + (v - 0.5) * dy) / span + 0.5)


def radial(c1, c2):
    return lambda u, v: mix(c1, c2, min(1.0, math.hypot((u - 0.5) * 1.78, v - 0.5) * 1.6))


def stripes(c1, c2, count):
    return lambda u, v: mix(c1, c2, 0.5 + 0.5 * math.sin((u * 1.78 + v) * count * math.pi))


def checks(c1, c2, cells):
    return lambda u, v: c1 if (int(u * cells * 1.78) + int(v * cells)) % 2 == 0 else mix(c1, c2, 0.6)


def waves(c1, c2):
    return lambda u, v: mix(c1, c2, 0.5 + 0.5 * math.sin(u * 9.0 + 2.5 * math.sin(v * 6.0)))


def dots(c1, c2, cells):
    def pixel(u, v):
        fu, fv = (u * cells * 1.78) % 1.0, (v * cells) % 1.0
        return c2 if math.hypot(fu - 0.5, fv - 0.5) < 0.28 else mix(c1, c2, v * 0.3)
    return pixel


PALETTE = [
    ((236, 240, 243), (189, 199, 208)),
    ((39, 174, 96), (22, 96, 136)),
    ((242, 153, 74), (235, 87, 87)),
    ((86, 204, 242), (47, 128, 237)),
    ((155, 81, 224), (47, 128, 237)),
    ((33, 37, 41), (73, 80, 87)),
    ((242, 201, 76), (242, 153, 74)),
    ((111, 207, 151), (39, 174, 96)),
    ((224, 224, 224), (130, 130, 130)),
    ((187, 107, 217), (235, 87, 87)),
    ((45, 156, 219), (111, 207, 151)),
]


def style_for(kind, index):
    c1, c2 = PALETTE[(index * (3 if kind == "paid" else 1)) % len(PALETTE)]
    styles = [
        lambda: radial(c1, c2),
        lambda: linear(c1, c2, 0.6 + index),
        lambda: stripes(c1, c2, 6 + index % 4),
        lambda: waves(c1, c2),
        lambda: checks(c1, c2, 6 + index % 3),
        lambda: dots(c1, c2, 5 + index % 3),
    ]
    return styles[(index + (2 if kind == "paid" else 0)) % len(styles)]()


def add_icon():
    # A light tile with a dashed rounded frame and a plus in the middle, at twice the tile's size.
    w, h = 316, 200
    rows = []
    for y in range(h):
        row = bytearray()
        for x in range(w):
            edge = min(x, y, w - 1 - x, h - 1 - y)
            plus = (abs(x - w / 2) < 3 and abs(y - h / 2) < 26) or (abs(y - h / 2) < 3 and abs(x - w / 2) < 26)
            dashed = 6 <= edge < 9 and ((x + y) // 10) % 2 == 0
            if plus or dashed:
                row.extend((39, 174, 96, 255))
            else:
                row.extend((244, 246, 248, 255))
        rows.append(bytes(row))
    write_png(os.path.join(HERE, "addBGIcon.png"), w, h, rows, alpha=True)


def main():
    for kind, folder, count in (("free", "Free", FREE_COUNT), ("paid", "Paid", PAID_COUNT)):
        for index in range(count):
            name = "%s_%03d.png" % (kind, index)
            pixel = style_for(kind, index)
            write_png(os.path.join(HERE, folder, name), WIDTH, HEIGHT, render(WIDTH, HEIGHT, pixel))
            write_png(os.path.join(HERE, folder, "thumbs", name), THUMB_WIDTH, THUMB_HEIGHT,
                      render(THUMB_WIDTH, THUMB_HEIGHT, pixel))
    add_icon()


if __name__ == "__main__":
    main()
