#!/usr/bin/env python3
"""Draws the program's icon for the applications menu, the window's own icon at every size.

The window draws it with Qt (FormIcon in app/gui/Tolvo_f1.cpp) on a 32 x 32 grid: a green
(#00C000) square with corners of radius 4 from (2, 2) to (30, 30) under a black outline
2 wide, and a black "T" made of the bar (8, 8)-(24, 12) and the stem (14, 8)-(18, 25).
This tool writes the same drawing as data/icons/com.kelpra.Tolvo.svg and as PNGs of
16, 22, 24, 32, 48, 64, 128 and 256 pixels (data/icons/SIZE/com.kelpra.Tolvo.png), each
pixel the average of 8 x 8 samples.

    python3 tools/make_icon.py [OUTPUT_FOLDER]
"""

import pathlib
import struct
import sys
import zlib

APP_ID = "com.kelpra.Tolvo"
SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
SAMPLES = 8
GREEN = (0x00, 0xC0, 0x00)
BLACK = (0x00, 0x00, 0x00)

SVG = """<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32">
  <rect x="2" y="2" width="28" height="28" rx="4" ry="4" fill="#00c000" stroke="#000000" stroke-width="2"/>
  <rect x="8" y="8" width="16" height="4" fill="#000000"/>
  <rect x="14" y="8" width="4" height="17" fill="#000000"/>
</svg>
"""


def in_rounded_rect(x, y, left, top, right, bottom, radius):
    if not (left <= x < right and top <= y < bottom):
        return False
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius


def in_rect(x, y, left, top, right, bottom):
    return left <= x < right and top <= y < bottom


def sample(x, y):
    """The color at (x, y) of the 32 x 32 drawing, or None outside it."""
    if in_rect(x, y, 8, 8, 24, 12) or in_rect(x, y, 14, 8, 18, 25):
        return BLACK
    # The outline is centred on the square's edge: 1 outside it, 1 inside.
    if in_rounded_rect(x, y, 3, 3, 29, 29, 3):
        return GREEN
    if in_rounded_rect(x, y, 1, 1, 31, 31, 5):
        return BLACK
    return None


def render(size):
    scale = 32 / size
    rows = []
    for py in range(size):
        row = bytearray([0])  # PNG filter type: none
        for px in range(size):
            red = green = blue = covered = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    color = sample((px + (sx + 0.5) / SAMPLES) * scale,
                                   (py + (sy + 0.5) / SAMPLES) * scale)
                    if color is not None:
                        red, green, blue = red + color[0], green + color[1], blue + color[2]
                        covered += 1
            if covered:
                row += bytes([round(red / covered), round(green / covered),
                              round(blue / covered), round(255 * covered / SAMPLES ** 2)])
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))


def main(argv):
    root = pathlib.Path(__file__).resolve().parent.parent
    output = pathlib.Path(argv[0]) if argv else root / "data" / "icons"
    output.mkdir(parents=True, exist_ok=True)
    (output / f"{APP_ID}.svg").write_text(SVG)
    for size in SIZES:
        folder = output / str(size)
        folder.mkdir(exist_ok=True)
        (folder / f"{APP_ID}.png").write_bytes(png(size, render(size)))


if __name__ == "__main__":
    main(sys.argv[1:])
