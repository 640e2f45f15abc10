#!/usr/bin/python3
"""Writes the PNG table of picture_files_test into a folder: for every case NAME.png and
NAME.rgba, the pixels any reader must get (8-bit red, green, blue, alpha; 16-bit samples
keep their high byte). Pillow writes most of them, ImageMagick the ones Pillow cannot
(16-bit RGB, Adam7 interlace). Prints the names written."""
import struct
import subprocess
import sys
import zlib

from PIL import Image

folder = sys.argv[1]
W, H = 7, 5  # odd sizes exercise the partial bytes of low bit depths and Adam7's passes
written = []


def save(name, image, expected, **options):
    image.save(f"{folder}/{name}.png", **options)
    with open(f"{folder}/{name}.rgba", "wb") as out:
        out.write(expected.tobytes())
    written.append(name)


def write_low_grey(path, values, bits):
    """A grey PNG of 2 or 4 bits per pixel, rows unfiltered."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    raw = b""
    for y in range(H):
        row = values[y * W:(y + 1) * W]
        packed, acc, used = [], 0, 0
        for v in row:
            acc = acc << bits | v
            used += bits
            if used == 8:
                packed.append(acc)
                acc, used = 0, 0
        if used:
            packed.append(acc << (8 - used))
        raw += b"\0" + bytes(packed)
    header = struct.pack(">IIBBBBB", W, H, bits, 0, 0, 0, 0)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                  chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def grey_levels(bits):
    top = (1 << bits) - 1
    return [((x + 2 * y) % (top + 1)) * 255 // top for y in range(H) for x in range(W)]


rgb_pixels = [((x * 37) % 256, (y * 61) % 256, ((x + y) * 23) % 256) for y in range(H)
              for x in range(W)]

# Grey at 1, 2, 4 and 8 bits (Pillow writes L images at a lower depth with bits=).
for bits in (1, 2, 4, 8):
    levels = grey_levels(bits)
    grey = Image.new("L", (W, H))
    grey.putdata(levels)
    mode_image = grey.convert("1") if bits == 1 else grey
    expected = Image.new("RGBA", (W, H))
    expected.putdata([(v, v, v, 255) for v in levels])
    options = {} if bits in (1, 8) else {"bits": bits}
    if bits in (2, 4):
        # Pillow writes low depths for palette images only: a grey palette of 2^bits; the
        # grey file of that depth is written here.
        pal = Image.new("P", (W, H))
        top = (1 << bits) - 1
        pal.putpalette(sum(([i * 255 // top] * 3 for i in range(top + 1)), []))
        pal.putdata([v * top // 255 for v in levels])
        save(f"palette-{bits}bit", pal, expected, bits=bits)
        write_low_grey(f"{folder}/grey-{bits}bit.png", [v * top // 255 for v in levels], bits)
        with open(f"{folder}/grey-{bits}bit.rgba", "wb") as out:
            out.write(expected.tobytes())
        written.append(f"grey-{bits}bit")
        continue
    save(f"grey-{bits}bit", mode_image, expected, **options)

# Grey at 16 bits.
wide = Image.new("I;16", (W, H))
samples = [(x * 9000 + y * 1234) % 65536 for y in range(H) for x in range(W)]
wide.putdata(samples)
expected = Image.new("RGBA", (W, H))
expected.putdata([(v >> 8, v >> 8, v >> 8, 255) for v in samples])
save("grey-16bit", wide, expected)

# Grey with alpha, RGB, RGBA at 8 bits.
la = Image.new("LA", (W, H))
la.putdata([((x * 40) % 256, (y * 60) % 256) for y in range(H) for x in range(W)])
save("grey-alpha", la, la.convert("RGBA"))
rgb = Image.new("RGB", (W, H))
rgb.putdata(rgb_pixels)
save("rgb-8bit", rgb, rgb.convert("RGBA"))
rgba = Image.new("RGBA", (W, H))
rgba.putdata([p + ((x * 50) % 256,) for p, x in zip(rgb_pixels, [i % W for i in range(W * H)])])
save("rgba-8bit", rgba, rgba)

# 8-bit palette, and a palette with tRNS (one entry clear, one half transparent).
big = Image.new("P", (W, H))
big.putpalette([(i * 7) % 256 for i in range(3 * 40)])
big.putdata([(x * 5 + y) % 40 for y in range(H) for x in range(W)])
save("palette-8bit", big, big.convert("RGBA"))
pal = Image.new("P", (W, H))
pal.putpalette([0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 200, 200, 50])
pal.putdata([(x + y) % 5 for y in range(H) for x in range(W)])
trns = pal.copy()
trns.info["transparency"] = bytes([255, 0, 128, 255, 255])
save("palette-trns", trns, trns.convert("RGBA"), transparency=bytes([255, 0, 128, 255, 255]))

# 16-bit RGB and Adam7 interlace through ImageMagick, from the 8-bit RGB(A) pictures.
for name, source, args in (("rgb-16bit", "rgb-8bit", ["-depth", "16", "PNG48:"]),
                           ("rgba-16bit", "rgba-8bit", ["-depth", "16", "PNG64:"]),
                           ("rgb-adam7", "rgb-8bit", ["-interlace", "PNG", "PNG24:"]),
                           ("rgba-adam7", "rgba-8bit", ["-interlace", "PNG", "PNG32:"])):
    target = args[-1] + f"{folder}/{name}.png"
    subprocess.run(["convert", f"{folder}/{source}.png", *args[:-1], target], check=True)
    with open(f"{folder}/{source}.rgba", "rb") as src, open(f"{folder}/{name}.rgba", "wb") as dst:
        dst.write(src.read())
    written.append(name)

print("\n".join(written))
