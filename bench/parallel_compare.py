#!/usr/bin/env python3
"""tolvo-gif on both cores against itself on one (-j 1), and a batch against a shell loop.

    bench/parallel_compare.py [--build build/release] [--rounds 5] [--frames 200]
                              [--files 1000] [--dir /dev/shm]

Animation: a generated 1280 x 720 animation of --frames frames (a panning texture of 256
colors with noise; frames written as 8-bit bitmaps). make (those bitmaps to a GIF), frames
(the GIF to bitmaps) and optimize (the GIF to a GIF) run with the default threads and with
-j 1, alternating (each round starts with the other), and the table gives the medians and
the median of the per-round ratios (default / -j 1). The outputs of both must be identical.

Batch: --files copies of the corpus's files that optimize takes (cycled), optimized in place
by one `tolvo-gif optimize --in-place FILE...` against a shell loop running
`tolvo-gif optimize F F` once per file, each on a fresh copy, alternating; the files both
leave must be identical.
"""
import argparse
import filecmp
import hashlib
import os
import pathlib
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import random

WIDTH, HEIGHT = 1280, 720


def write_bmp8(path, pixels, palette):
    row = WIDTH  # a multiple of 4: no padding
    header = struct.pack("<2sIHHI", b"BM", 14 + 40 + 1024 + row * HEIGHT, 0, 0, 14 + 40 + 1024)
    info = struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 8, 0, row * HEIGHT, 2835, 2835, 256, 0)
    with open(path, "wb") as f:
        f.write(header + info + palette)
        for y in range(HEIGHT - 1, -1, -1):
            f.write(pixels[y])


def make_frames(folder, count):
    rng = random.Random(7)
    palette = b"".join(bytes(((i * 7) & 255, (i * 3 + 40) & 255, (255 - i) & 255, 0))
                       for i in range(256))
    tw, th = 2 * WIDTH, 2 * HEIGHT
    texture = []
    for y in range(th):
        base = bytearray((x // 6 + y // 6 + ((x * y) >> 12)) & 255 for x in range(tw))
        for _ in range(tw // 12):  # some noise, so the coder has work
            base[rng.randrange(tw)] = rng.randrange(256)
        texture.append(bytes(base))
    names = []
    for t in range(count):
        dx, dy = (t * 5) % WIDTH, (t * 3) % HEIGHT
        rows = [texture[dy + y][dx:dx + WIDTH] for y in range(HEIGHT)]
        name = folder / f"f{t:04d}.bmp"
        write_bmp8(name, rows, palette)
        names.append(str(name))
    return names


def timed(argv, **kw):
    start = time.perf_counter()
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, **kw)
    return time.perf_counter() - start


def tree_digest(folder):
    h = hashlib.sha256()
    for p in sorted(pathlib.Path(folder).rglob("*")):
        if p.is_file():
            h.update(p.name.encode())
            h.update(p.read_bytes())
    return h.hexdigest()


def report(name, pairs):
    """pairs: (default seconds, -j 1 seconds) per round."""
    ratios = [d / j for d, j in pairs]
    print(f"{name:28s} default {statistics.median(d for d, _ in pairs):8.3f} s   "
          f"-j 1 {statistics.median(j for _, j in pairs):8.3f} s   "
          f"ratio (median of rounds) {statistics.median(ratios):.3f}   "
          f"[{min(ratios):.3f} .. {max(ratios):.3f}]", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--frames", type=int, default=200)
    parser.add_argument("--files", type=int, default=1000)
    parser.add_argument("--dir", default="/dev/shm" if os.path.isdir("/dev/shm") else None)
    parser.add_argument("--corpus", default=str(pathlib.Path(__file__).resolve().parents[2] /
                                             "shared" / "testdata" / "gif"))
    parser.add_argument("--skip-animation", action="store_true")
    parser.add_argument("--skip-batch", action="store_true")
    args = parser.parse_args()
    tool = str(pathlib.Path(args.build).resolve() / "tolvo-gif")
    print(f"threads by default: {os.cpu_count()}", flush=True)

    with tempfile.TemporaryDirectory(dir=args.dir, prefix="tolvo-par-") as work:
        work = pathlib.Path(work)
        if not args.skip_animation:
            frames_dir = work / "in"
            frames_dir.mkdir()
            print(f"generating {args.frames} frames of {WIDTH} x {HEIGHT} ...", flush=True)
            names = make_frames(frames_dir, args.frames)
            anim = work / "anim.gif"
            subprocess.run([tool, "make", str(anim), *names, "--delay", "40"], check=True,
                           stdout=subprocess.DEVNULL)
            print(f"animation: {anim.stat().st_size} bytes", flush=True)
            commands = {
                "make": lambda jobs, out: [tool, *jobs, "make", str(out / "m.gif"), *names,
                                           "--delay", "40"],
                "frames": lambda jobs, out: [tool, *jobs, "frames", str(anim), str(out / "fr")],
                "optimize": lambda jobs, out: [tool, *jobs, "optimize", str(anim),
                                               str(out / "o.gif")],
            }
            for name, command in commands.items():
                pairs = []
                for r in range(args.rounds):
                    times = {}
                    order = [[], ["-j", "1"]] if r % 2 == 0 else [["-j", "1"], []]
                    digests = {}
                    for jobs in order:
                        out = work / ("out-" + ("1" if jobs else "d"))
                        shutil.rmtree(out, ignore_errors=True)
                        out.mkdir()
                        times[bool(jobs)] = timed(command(jobs, out))
                        digests[bool(jobs)] = tree_digest(out)
                        shutil.rmtree(out)
                    if digests[True] != digests[False]:
                        sys.exit(f"{name}: -j 1 and the default write different bytes")
                    pairs.append((times[False], times[True]))
                report(f"{name} ({args.frames} frames)", pairs)

        if not args.skip_batch:
            corpus = sorted(p for p in pathlib.Path(args.corpus).glob("*.gif")
                            if subprocess.run([tool, "optimize", str(p), str(work / "probe.gif")],
                                              stdout=subprocess.DEVNULL,
                                              stderr=subprocess.DEVNULL).returncode == 0)
            source = work / "batch-source"
            source.mkdir()
            for i in range(args.files):
                shutil.copyfile(corpus[i % len(corpus)], source / f"{i:05d}-{corpus[i % len(corpus)].name}")
            print(f"batch: {args.files} files from {len(corpus)} corpus files, "
                  f"{sum(p.stat().st_size for p in source.iterdir())} bytes", flush=True)
            pairs = []
            for r in range(args.rounds):
                times = {}
                for kind in (["batch", "loop"] if r % 2 == 0 else ["loop", "batch"]):
                    folder = work / kind
                    shutil.rmtree(folder, ignore_errors=True)
                    shutil.copytree(source, folder)
                    files = sorted(str(p) for p in folder.iterdir())
                    if kind == "batch":
                        times[kind] = timed([tool, "optimize", "--in-place", *files])
                    else:
                        times[kind] = timed(["sh", "-c", 'for f in "$@"; do "$0" optimize "$f" "$f" '
                                             '>/dev/null || exit 1; done', tool, *files])
                compare = filecmp.dircmp(work / "batch", work / "loop")
                if compare.diff_files or compare.left_only or compare.right_only:
                    sys.exit("the batch and the loop leave different files")
                for name in os.listdir(work / "batch"):
                    if not filecmp.cmp(work / "batch" / name, work / "loop" / name, shallow=False):
                        sys.exit(f"{name} differs between the batch and the loop")
                pairs.append((times["batch"], times["loop"]))
            ratios = [b / l for b, l in pairs]
            print(f"{'optimize --in-place ' + str(args.files):28s} batch {statistics.median(b for b, _ in pairs):8.3f} s   "
                  f"loop {statistics.median(l for _, l in pairs):8.3f} s   "
                  f"ratio (median of rounds) {statistics.median(ratios):.3f}   "
                  f"[{min(ratios):.3f} .. {max(ratios):.3f}]", flush=True)


if __name__ == "__main__":
    main()
