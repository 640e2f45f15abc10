#!/usr/bin/python3
"""Bytes of tolvo-gif optimize against gifsicle -O3, and of --lossy N against gifsicle's
-O3 --lossy=N, on the animations of the shared corpus and on the three sequences of
bench/make_compare.py (joined into GIFs by ImageMagick's convert without optimizing).

  bench/optimize_sizes.py [build-dir] [corpus-dir]

Lossless part: per file the bytes before, after tolvo and after gifsicle, and in the end the
total of tolvo over the total of gifsicle, the files more than 1 % above gifsicle and the
files larger than their source. TOLVO_OPTIONS adds options to every tolvo run (e.g.
"--steps crop,merge"). LOSSY (default "20,80,200") lists the levels of the lossy part: per
sequence and level, bytes and PSNR (dB) of the composed frames against the source GIF's
composed frames (Pillow composes), for both tools. LOSSY= skips it; ONLY=corpus or
ONLY=sequences runs one of the two sets. Needs python3-pil, imagemagick and gifsicle; run
by hand on a Release build, it is not part of the tests.
"""
import math
import os
import shlex
import shutil
import subprocess
import sys
import tempfile

from PIL import Image, ImageChops, ImageSequence

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_compare  # noqa: E402  (the sequences' drawings)


def frame_count(gifsicle, path):
    out = subprocess.run([gifsicle, "--info", path], capture_output=True, text=True).stdout
    words = out.split()
    return int(words[2]) if len(words) > 2 and words[2].isdigit() else 0


def composed(path):
    with Image.open(path) as image:
        return [frame.convert("RGB").copy() for frame in ImageSequence.Iterator(image)]


def psnr(reference, frames):
    if len(reference) != len(frames):
        return float("nan")
    total = 0
    pixels = 0
    for a, b in zip(reference, frames):
        histogram = ImageChops.difference(a, b).histogram()
        total += sum(n * (v % 256) ** 2 for v, n in enumerate(histogram))
        pixels += a.width * a.height * 3
    mse = total / pixels
    return float("inf") if mse == 0 else 10 * math.log10(255 ** 2 / mse)


def run(argv):
    return subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
    corpus = sys.argv[2] if len(sys.argv) > 2 else "../shared/testdata/gif"
    tool = os.path.abspath(os.path.join(build, "tolvo-gif"))
    gifsicle = shutil.which("gifsicle")
    convert = "/usr/bin/convert"
    options = shlex.split(os.environ.get("TOLVO_OPTIONS", ""))
    levels = [int(x) for x in os.environ.get("LOSSY", "20,80,200").split(",") if x]
    only = os.environ.get("ONLY", "")
    work = tempfile.mkdtemp(dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    try:
        sources = []
        if only != "sequences":
            for name in sorted(os.listdir(corpus)):
                path = os.path.join(corpus, name)
                if name.endswith(".gif") and frame_count(gifsicle, path) >= 2:
                    sources.append((name, path))
        sequences = []
        if only != "corpus":
            for name, make in (("screen", make_compare.screen_frames),
                               ("photo-pan", make_compare.photo_frames),
                               ("gradient", make_compare.gradient_frames)):
                folder = os.path.join(work, name)
                os.mkdir(folder)
                count = make(folder)
                path = os.path.join(work, name + ".gif")
                subprocess.run([convert, "-delay", "4", "-loop", "0",
                                *[f"{folder}/f{i:04d}.png" for i in range(count)], path],
                               check=True)
                shutil.rmtree(folder)
                sources.append((name, path))
                sequences.append((name, path))

        t_out = os.path.join(work, "t.gif")
        g_out = os.path.join(work, "g.gif")
        print("file\tbefore\ttolvo\tgifsicle\ttolvo/gifsicle")
        totals = [0, 0, 0]
        above = []
        larger = []
        for name, path in sources:
            before = os.path.getsize(path)
            if run([tool, "optimize", path, t_out, *options]) != 0:
                print(f"{name}\t{before}\ttolvo failed")
                continue
            if run([gifsicle, "-O3", path, "-o", g_out]) != 0:
                continue  # gifsicle does not read it: left out of the totals
            t, g = os.path.getsize(t_out), os.path.getsize(g_out)
            totals = [totals[0] + before, totals[1] + t, totals[2] + g]
            if t > g * 1.01:
                above.append(name)
            if t > before:
                larger.append(name)
            print(f"{name}\t{before}\t{t}\t{g}\t{t / g:.4f}")
            sys.stdout.flush()
        print(f"total\t{totals[0]}\t{totals[1]}\t{totals[2]}\t"
              f"{totals[1] / max(totals[2], 1):.4f}")
        print(f"files >1% above gifsicle: {len(above)} {' '.join(above)}")
        print(f"files larger than the source: {len(larger)} {' '.join(larger)}")

        if levels and sequences:
            print("\nsequence\tN\ttolvo bytes\ttolvo PSNR\tgifsicle bytes\tgifsicle PSNR"
                  "\tbytes t/g")
            for name, path in sequences:
                reference = composed(path)
                for level in levels:
                    run([tool, "optimize", path, t_out, "--lossy", str(level), *options])
                    run([gifsicle, "-O3", f"--lossy={level}", path, "-o", g_out])
                    t, g = os.path.getsize(t_out), os.path.getsize(g_out)
                    print(f"{name}\t{level}\t{t}\t{psnr(reference, composed(t_out)):.2f}\t"
                          f"{g}\t{psnr(reference, composed(g_out)):.2f}\t{t / g:.3f}")
                    sys.stdout.flush()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
