#!/usr/bin/python3
"""Joining frames into a GIF, side by side: tolvo-gif make against ImageMagick's
`convert -delay D -loop 0 FRAMES -layers optimize` and ffmpeg's two passes (palettegen,
then paletteuse), on three frame sequences this script draws:

  screen     a desktop recording: flat panels, a text line typed letter by letter, a moving
             pointer (960x540, 120 frames)
  photo-pan  a slow pan across a photograph-like picture (640x360, 60 frames)
  gradient   a synthetic animation of moving color gradients (480x270, 100 frames)

For each tool it prints the GIF's bytes, the PSNR of the composed frames (Pillow composes
them) against the source frames over the whole animation, and the wall time (best of RUNS,
default 3). Frames a tool merged are compared by time: a source frame is compared with the
frame showing at its start.

Needs python3-pil, imagemagick and ffmpeg (apt-get install python3-pil imagemagick ffmpeg);
run by hand on a Release build, it is not part of the tests:
  cmake --build build/release --target tolvo-gif
  bench/make_compare.py [build-dir]          (RUNS=3, DELAY_MS=40)
Extra tolvo-gif options may be given in TOLVO_OPTIONS (e.g. "--dither floydsteinberg");
SEQUENCES and TOOLS (comma lists: screen,photo-pan,gradient; tolvo,im,ffmpeg) pick a part.
"""
import math
import os
import random
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

from PIL import Image, ImageChops, ImageDraw, ImageFilter, ImageSequence

RUNS = int(os.environ.get("RUNS", "3"))
DELAY_MS = int(os.environ.get("DELAY_MS", "40"))


def screen_frames(folder):
    width, height, count = 960, 540, 120
    rng = random.Random(7)
    base = Image.new("RGB", (width, height), (236, 236, 240))
    draw = ImageDraw.Draw(base)
    draw.rectangle((0, 0, width, 28), fill=(48, 52, 64))
    draw.rectangle((0, 28, 180, height), fill=(218, 222, 230))
    for i in range(12):
        draw.rectangle((12, 44 + i * 34, 168, 68 + i * 34), fill=(200, 206, 216))
        draw.text((20, 48 + i * 34), f"Folder {i + 1}", fill=(30, 30, 30))
    draw.rectangle((200, 44, width - 20, height - 20), fill=(255, 255, 255), outline=(160, 160, 170))
    for row in range(14):
        draw.text((216, 60 + row * 22), "lorem ipsum dolor sit amet " * 3, fill=(60, 60, 60))
    text = "The quick brown fox jumps over the lazy dog, again and again and again."
    for i in range(count):
        frame = base.copy()
        d = ImageDraw.Draw(frame)
        d.rectangle((216, 390, width - 40, 414), fill=(250, 250, 220))
        d.text((220, 396), text[: i * len(text) // count], fill=(0, 0, 90))
        x = 300 + int(200 * math.sin(i / 15))
        y = 200 + int(120 * math.cos(i / 21))
        d.polygon([(x, y), (x, y + 18), (x + 5, y + 14), (x + 12, y + 14)], fill=(0, 0, 0),
                  outline=(255, 255, 255))
        if i % 30 < 15:
            d.rectangle((width - 120, 6, width - 20, 22), fill=(90, 160, 90))
        frame.save(f"{folder}/f{i:04d}.png")
    return count


def photo_frames(folder):
    width, height, count = 640, 360, 60
    big_w, big_h = width + 2 * count + 8, height + count + 8
    noise = Image.effect_noise((big_w, big_h), 60).filter(ImageFilter.GaussianBlur(1))
    sky = Image.linear_gradient("L").resize((big_w, big_h)).filter(ImageFilter.GaussianBlur(3))
    hills = Image.effect_mandelbrot((big_w, big_h), (-2.2, -1.2, 1.0, 1.2), 60)
    hills = hills.filter(ImageFilter.GaussianBlur(2))
    red = Image.blend(hills, noise, 0.35)
    green = Image.blend(sky, noise, 0.25)
    blue = Image.blend(ImageChops.invert(sky), hills, 0.4)
    picture = Image.merge("RGB", (red, green, blue)).filter(ImageFilter.SMOOTH)
    for i in range(count):
        picture.crop((2 * i, i, 2 * i + width, i + height)).save(f"{folder}/f{i:04d}.png")
    return count


def gradient_frames(folder):
    width, height, count = 480, 270, 100
    across = Image.linear_gradient("L").rotate(90).resize((width, height))
    down = Image.linear_gradient("L").resize((width, height))
    radial = Image.radial_gradient("L").resize((width, height))
    for i in range(count):
        shift = int(255 * i / count)
        red = across.point(lambda v, s=shift: (v + s) % 256)
        green = down.point(lambda v, s=shift: int(127 + 127 * math.sin((v + 2 * s) / 40)))
        blue = radial.point(lambda v, s=shift: (255 - v + s // 2) % 256)
        Image.merge("RGB", (red, green, blue)).save(f"{folder}/f{i:04d}.png")
    return count


def timed(commands):
    best = float("inf")
    for _ in range(RUNS):
        start = time.perf_counter()
        for command in commands:
            subprocess.run(command, check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        best = min(best, time.perf_counter() - start)
    return best


def psnr(gif, folder, count):
    """PSNR of the GIF's composed frames against the sources, over every pixel."""
    shown = []  # (start ms, picture)
    clock = 0
    with Image.open(gif) as image:
        for frame in ImageSequence.Iterator(image):
            shown.append((clock, frame.convert("RGB").copy()))
            clock += frame.info.get("duration", 0) or 0
    total = 0
    pixels = 0
    k = 0
    for i in range(count):
        start = i * DELAY_MS
        while k + 1 < len(shown) and shown[k + 1][0] <= start:
            k += 1
        source = Image.open(f"{folder}/f{i:04d}.png").convert("RGB")
        histogram = ImageChops.difference(source, shown[k][1]).histogram()
        total += sum(n * (v % 256) ** 2 for v, n in enumerate(histogram))
        pixels += source.width * source.height * 3
    mse = total / pixels
    return float("inf") if mse == 0 else 10 * math.log10(255 ** 2 / mse)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
    tool = os.path.abspath(os.path.join(build, "tolvo-gif"))
    convert = shutil.which("convert-im6.q16") or "/usr/bin/convert"
    ffmpeg = shutil.which("ffmpeg")
    options = shlex.split(os.environ.get("TOLVO_OPTIONS", ""))
    work = tempfile.mkdtemp(dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    try:
        print(f"{'sequence':10} {'tool':22} {'bytes':>10} {'PSNR dB':>8} {'seconds':>8}"
              f" {'bytes/IM':>8} {'time/IM':>8}")
        sequences = os.environ.get("SEQUENCES", "screen,photo-pan,gradient").split(",")
        tools = os.environ.get("TOOLS", "tolvo,im,ffmpeg").split(",")
        for name, make in (("screen", screen_frames), ("photo-pan", photo_frames),
                           ("gradient", gradient_frames)):
            if name not in sequences:
                continue
            folder = os.path.join(work, name)
            os.mkdir(folder)
            count = make(folder)
            frames = [f"{folder}/f{i:04d}.png" for i in range(count)]
            rate = 1000 / DELAY_MS
            runs = {
                "tolvo-gif make": [[tool, "make", f"{work}/t.gif", *frames, "--delay",
                                    str(DELAY_MS), *options]],
                "ImageMagick": [[convert, "-delay", str(DELAY_MS // 10), "-loop", "0", *frames,
                                 "-layers", "optimize", f"{work}/m.gif"]],
            }
            if "tolvo" not in tools:
                del runs["tolvo-gif make"]
            if "im" not in tools:
                del runs["ImageMagick"]
            if ffmpeg and "ffmpeg" in tools:
                pattern = f"{folder}/f%04d.png"
                runs["ffmpeg two-pass"] = [
                    [ffmpeg, "-y", "-v", "error", "-framerate", str(rate), "-i", pattern,
                     "-vf", "palettegen", f"{work}/p.png"],
                    [ffmpeg, "-y", "-v", "error", "-framerate", str(rate), "-i", pattern,
                     "-i", f"{work}/p.png", "-lavfi", "paletteuse", f"{work}/f.gif"]]
            outputs = {"tolvo-gif make": "t.gif", "ImageMagick": "m.gif",
                       "ffmpeg two-pass": "f.gif"}
            results = {}
            for tool_name, commands in runs.items():
                seconds = timed(commands)
                out = f"{work}/{outputs[tool_name]}"
                results[tool_name] = (os.path.getsize(out), psnr(out, folder, count), seconds)
            im = results.get("ImageMagick", (1, 0, 1))
            for tool_name, (size, quality, seconds) in results.items():
                print(f"{name:10} {tool_name:22} {size:10d} {quality:8.2f} {seconds:8.2f}"
                      f" {size / im[0]:8.2f} {seconds / im[2]:8.2f}")
            shutil.rmtree(folder)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
