#!/usr/bin/env python3
"""Draws the window's logo and writes it as picture data into app/gui/logo_data.cpp.

The logo is a 263 x 103 GIF89a with a four-entry global table (gray, black, green, black),
background index 0, one full-screen frame, not interlaced, and a graphic control extension
(flags 0x01, delay 0) making index 2, the green, transparent. The word "Tolvo" is drawn in
black with a gray shadow on the transparent green, with "BMP <> GIF" below it in gray.

Picture data is the class name "TGIFImage" after its length byte, then the GIF file.

    python3 tools/make_logo.py [output.cpp] [--gif logo.gif]
"""

import math
import pathlib
import sys

WIDTH, HEIGHT = 263, 103
GRAY, BLACK, GREEN = 0, 1, 2
PALETTE = [(0x80, 0x80, 0x80), (0, 0, 0), (0x00, 0xFF, 0x00), (0, 0, 0)]


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)
    t = max(0.0, min(1.0, t))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def glyphs(stroke):
    """Each glyph: (advance width, inside(x, y) with x from the glyph's left edge, y from the
    cap line). Cap height 62, x-height 42, all strokes `stroke` wide."""
    cap, xh = 62.0, 42.0
    top_x = cap - xh
    half = stroke / 2

    def letter_t(x, y):
        bar = 0 <= y < stroke and 0 <= x < 46
        stem = 23 - half <= x < 23 + half and 0 <= y < cap
        return bar or stem

    def letter_o(x, y):
        cx, cy = 22.0, top_x + xh / 2
        rx, ry = 22.0, xh / 2
        outer = ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1.0
        inner = ((x - cx) / (rx - stroke)) ** 2 + ((y - cy) / (ry - stroke)) ** 2 <= 1.0
        return outer and not inner

    def letter_l(x, y):
        return 0 <= x < stroke and 0 <= y < cap

    def letter_v(x, y):
        if not top_x <= y < cap:
            return False
        left = segment_distance(x, y, half, top_x, 22.0, cap - half) <= half
        right = segment_distance(x, y, 44.0 - half, top_x, 22.0, cap - half) <= half
        return left or right

    return {"T": (46, letter_t), "o": (44, letter_o), "l": (int(stroke), letter_l),
            "v": (44, letter_v)}


# A 5 x 7 font for the subtitle, one string of five bits per row.
SMALL = {
    "B": ["11110", "10001", "10001", "11110", "10001", "10001", "11110"],
    "M": ["10001", "11011", "10101", "10101", "10001", "10001", "10001"],
    "P": ["11110", "10001", "10001", "11110", "10000", "10000", "10000"],
    "G": ["01110", "10001", "10000", "10111", "10001", "10001", "01111"],
    "I": ["01110", "00100", "00100", "00100", "00100", "00100", "01110"],
    "F": ["11111", "10000", "10000", "11110", "10000", "10000", "10000"],
    "<": ["00010", "00100", "01000", "10000", "01000", "00100", "00010"],
    ">": ["01000", "00100", "00010", "00001", "00010", "00100", "01000"],
    " ": ["00000"] * 7,
}


def draw():
    pixels = [[GREEN] * WIDTH for _ in range(HEIGHT)]
    stroke = 10.0
    font = glyphs(stroke)
    word, gap = "Tolvo", 7
    total = sum(font[c][0] for c in word) + gap * (len(word) - 1)
    left0, top0 = (WIDTH - total) // 2, 8
    shadow = 3

    def paint(color, dx, dy):
        left = left0
        for c in word:
            advance, inside = font[c]
            for y in range(HEIGHT):
                for x in range(left - 2, left + advance + 2):
                    gx, gy = x - left - dx + 0.5, y - top0 - dy + 0.5
                    if 0 <= x < WIDTH and inside(gx, gy):
                        pixels[y][x] = color
            left += advance + gap

    paint(GRAY, shadow, shadow)
    paint(BLACK, 0, 0)

    text, scale = "BMP <> GIF", 1
    text_width = len(text) * 6 - 1
    x0, y0 = (WIDTH - text_width) // 2, top0 + 62 + shadow + 12
    for i, c in enumerate(text):
        for row, bits in enumerate(SMALL[c]):
            for col, bit in enumerate(bits):
                if bit == "1":
                    pixels[y0 + row * scale][x0 + i * 6 + col] = GRAY
    return pixels


def lzw_encode(indices, min_code_size):
    clear, end = 1 << min_code_size, (1 << min_code_size) + 1
    out, bit_buffer, bit_count = bytearray(), 0, 0

    def emit(code, size):
        nonlocal bit_buffer, bit_count
        bit_buffer |= code << bit_count
        bit_count += size
        while bit_count >= 8:
            out.append(bit_buffer & 0xFF)
            bit_buffer >>= 8
            bit_count -= 8

    def reset():
        return {(i,): i for i in range(clear)}, end + 1, min_code_size + 1

    table, next_code, code_size = reset()
    emit(clear, code_size)
    prefix = (indices[0],)
    for value in indices[1:]:
        candidate = prefix + (value,)
        if candidate in table:
            prefix = candidate
            continue
        emit(table[prefix], code_size)
        if next_code < 4096:
            table[candidate] = next_code
            next_code += 1
            if next_code > (1 << code_size) and code_size < 12:
                code_size += 1
        else:
            emit(clear, code_size)
            table, next_code, code_size = reset()
        prefix = (value,)
    emit(table[prefix], code_size)
    emit(end, code_size)
    if bit_count:
        out.append(bit_buffer & 0xFF)
    return bytes(out)


def gif_file(pixels):
    data = bytearray(b"GIF89a")
    data += WIDTH.to_bytes(2, "little") + HEIGHT.to_bytes(2, "little")
    data += bytes([0x80 | (1 << 4) | 1, 0, 0])  # global table of 4 entries, 2-bit colors
    for r, g, b in PALETTE:
        data += bytes([r, g, b])
    data += bytes([0x21, 0xF9, 4, 0x01, 0, 0, GREEN, 0])
    data += bytes([0x2C]) + (0).to_bytes(2, "little") * 2
    data += WIDTH.to_bytes(2, "little") + HEIGHT.to_bytes(2, "little") + bytes([0])
    compressed = lzw_encode([v for row in pixels for v in row], 2)
    data.append(2)
    for i in range(0, len(compressed), 255):
        block = compressed[i:i + 255]
        data.append(len(block))
        data += block
    data += bytes([0, 0x3B])
    return bytes(data)


def cpp_source(picture):
    lines = []
    for i in range(0, len(picture), 16):
        lines.append("    " + " ".join(f"0x{b:02X}," for b in picture[i:i + 16]))
    body = "\n".join(lines)
    return f"""// Generated by tools/make_logo.py; edit the tool, not this file.
#include "app/gui/logo_data.h"

#include <array>
#include <cstdint>

namespace {{

constexpr std::array<std::uint8_t, {len(picture)}> kLogoPictureData = {{{{
{body}
}}}};

}}  // namespace

std::span<const std::uint8_t> LogoPictureData() {{ return kLogoPictureData; }}
"""


def main(argv):
    root = pathlib.Path(__file__).resolve().parent.parent
    output = root / "app" / "gui" / "logo_data.cpp"
    gif_path = None
    args = list(argv)
    if "--gif" in args:
        i = args.index("--gif")
        gif_path = pathlib.Path(args[i + 1])
        del args[i:i + 2]
    if args:
        output = pathlib.Path(args[0])
    gif = gif_file(draw())
    name = b"TGIFImage"
    output.write_text(cpp_source(bytes([len(name)]) + name + gif))
    if gif_path:
        gif_path.write_bytes(gif)


if __name__ == "__main__":
    main(sys.argv[1:])
