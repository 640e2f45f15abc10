"""The picture a GIF's first frame converts to, worked out independently of the codec.

Usage: gif_first_frame_oracle.py [--truth EXPECTED.tsv] FILE.gif...

Reads the container with a small block walker of its own (logical screen, tables, the first
image descriptor) and takes the frame's color indices from Pillow's decoder. When the
ground-truth table is given, the indices must hash to its sha256 for frame 0, so a decoder
disagreement shows up as a skip rather than as a false expectation.

Prints one JSON object per file and line on stdout:
  file     the path as given
  status   "ok" or "skip: <reason>"
  width, height, bits   the expected bitmap: the logical screen, 8 bits when frame 0 covers
                        it exactly, else 24
  rgb      hex of width * height * 3 bytes, rows top first: every pixel of frame 0 in the
           color of its index (black beyond the table), white outside frame 0
  pillow, magick   hex RGB of the same size from Pillow's and ImageMagick's own reading of
                   frame 0, only where their rules agree with the converter's (frame 0 is
                   the logical screen, has no transparency and every index is in the table)
"""
import hashlib
import json
import subprocess
import sys


def walk(data):
    """Screen size, global table, and the first frame's bounds, local table, transparency."""
    if data[:3] != b"GIF":
        raise ValueError("no GIF signature")
    width = data[6] | data[7] << 8
    height = data[8] | data[9] << 8
    packed = data[10]
    pos = 13
    global_table = []
    if packed & 0x80:
        count = 2 << (packed & 7)
        global_table = [tuple(data[pos + 3 * i:pos + 3 * i + 3]) for i in range(count)]
        pos += 3 * count
    transparent = False
    while pos < len(data):
        block = data[pos]
        if block == 0x21:
            label = data[pos + 1]
            pos += 2
            first = True
            while data[pos] != 0:
                length = data[pos]
                if label == 0xF9 and first and length >= 4:
                    transparent = transparent or bool(data[pos + 1] & 1)
                first = False
                pos += 1 + length
            pos += 1
        elif block == 0x2C:
            left, top, fw, fh = (data[pos + 1 + 2 * i] | data[pos + 2 + 2 * i] << 8 for i in range(4))
            flags = data[pos + 9]
            pos += 10
            local_table = []
            if flags & 0x80:
                count = 2 << (flags & 7)
                local_table = [tuple(data[pos + 3 * i:pos + 3 * i + 3]) for i in range(count)]
            return width, height, global_table, (left, top, fw, fh), local_table, transparent
        elif block == 0x00:
            pos += 1
        else:
            raise ValueError("block 0x%02x before the first image" % block)
    raise ValueError("no image")


def expected_sha(tsv, name):
    with open(tsv) as table:
        for line in table:
            fields = line.rstrip("\n").split("\t")
            if len(fields) > 19 and fields[0].endswith("/" + name) and fields[7] == "0":
                return fields[19]
    return None


def expectation(path, truth):
    from PIL import Image
    result = {"status": "ok"}
    with open(path, "rb") as f:
        data = f.read()
    try:
        width, height, global_table, rect, local_table, transparent = walk(data)
    except (ValueError, IndexError) as error:
        return {"status": "skip: " + str(error)}
    left, top, fw, fh = rect
    table = local_table or global_table
    try:
        image = Image.open(path)
        tile = image.tile[0][1]
        image.load()
    except Exception as error:  # Pillow refuses what the converter may still read
        return {"status": "skip: Pillow: " + str(error)}
    if tile != (left, top, left + fw, top + fh) or image.mode != "P":
        return {"status": "skip: Pillow reads the frame differently"}
    pixels = image.load()
    indices = bytes(pixels[left + x, top + y] for y in range(fh) for x in range(fw))
    if truth is not None:
        sha = expected_sha(truth, path.rsplit("/", 1)[-1])
        if sha is not None and sha != hashlib.sha256(indices).hexdigest():
            return {"status": "skip: Pillow's indices differ from the ground truth"}
    if not table:
        return {"status": "skip: no color table"}

    covers = (fw, fh) == (width, height)
    rgb = bytearray(b"\xff" * (width * height * 3))
    for y in range(fh):
        for x in range(fw):
            sx, sy = left + x, top + y
            if covers:
                sx, sy = x, y
            if sx >= width or sy >= height:
                continue
            index = indices[y * fw + x]
            color = table[index] if index < len(table) else (0, 0, 0)
            rgb[3 * (sy * width + sx):3 * (sy * width + sx) + 3] = bytes(color)
    result.update(width=width, height=height, bits=8 if covers else 24, rgb=rgb.hex())

    agree = (rect == (0, 0, width, height) and image.size == (width, height) and
             not transparent and max(indices, default=0) < len(table))
    if agree:
        image.seek(0)
        result["pillow"] = image.convert("RGB").tobytes().hex()
        try:
            magick = subprocess.run(["convert", path + "[0]", "-depth", "8", "rgb:-"],
                                    capture_output=True, timeout=60)
            if magick.returncode == 0 and len(magick.stdout) == width * height * 3:
                result["magick"] = magick.stdout.hex()
        except (OSError, subprocess.TimeoutExpired):
            pass
    return result


def main():
    args = sys.argv[1:]
    truth = None
    if len(args) >= 2 and args[0] == "--truth":
        truth = args[1]
        args = args[2:]
    try:
        import PIL  # noqa: F401
    except ImportError:
        for path in args:
            print(json.dumps({"file": path, "status": "skip: Pillow is not installed"}))
        return
    for path in args:
        result = expectation(path, truth)
        result["file"] = path
        print(json.dumps(result), flush=True)


if __name__ == "__main__":
    main()
