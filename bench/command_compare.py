#!/usr/bin/env python3
"""Whole conversions, side by side with their peers, as a user runs them: one process per
conversion, on generated photo-like pictures.

    bench/command_compare.py [--build build/release] [--sides 512 2048 4096] [--rounds 12]

Per side:
  GIF -> BMP   tolvo /ay x.gif x.bmp, giflib's gif2rgb -1 (one raw RGB file), ImageMagick
               convert, and a Pillow one-liner;
  BMP -> GIF   tolvo /ay x.bmp x.gif, the Pillow one-liner with its fast octree quantizer
               (Image.open(src).quantize(256, method=2).save(dst)), and convert;
and the start of a headless conversion: tolvo /ay on a 1 x 1 GIF, next to /bin/true.

The commands of one group run in turn, round after round, each round starting with the next
command (alternating, so that a noisy neighbour or the command before slows every command
alike), and the table gives the median wall time, the ratio of
Tolvo's median to each peer's, and the peak memory (maximum resident set size, from GNU
time) of each command. Tolvo's peak is checked against what it may take: GIF to BMP the output plus
the input plus 16 MiB, BMP to GIF twice the bitmap plus 16 MiB.

Files are written in a folder on tmpfs (/dev/shm) when there is one, so that the disk's
write-back does not time the peers unevenly; --dir names another.
"""
import argparse
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

MIB = 1 << 20

MAKE_PHOTO = r"""
import sys
from PIL import Image, ImageChops, ImageFilter
side, path = int(sys.argv[1]), sys.argv[2]
size = (side, side)
fractal = Image.effect_mandelbrot(size, (-2.1, -1.3, 0.8, 1.3), 120)
radial = Image.radial_gradient("L").resize(size)
linear = Image.linear_gradient("L").resize(size).rotate(30)
noise = Image.effect_noise(size, 40)
red = ImageChops.add(fractal, noise, 1.6, -20)
green = ImageChops.blend(radial, linear, 0.5)
blue = ImageChops.add(linear, noise, 1.3, -10)
Image.merge("RGB", (red, green, blue)).filter(ImageFilter.GaussianBlur(1.2)).save(path, "BMP")
"""

PILLOW_TO_GIF = ("import sys\nfrom PIL import Image\n"
                 "Image.open(sys.argv[1]).quantize(256, method=2).save(sys.argv[2])")
PILLOW_TO_BMP = ("import sys\nfrom PIL import Image\n"
                 "Image.open(sys.argv[1]).convert('RGB').save(sys.argv[2])")


def run_once(argv, env):
    """Wall time in seconds of one run of argv."""
    start = time.perf_counter()
    process = subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if process.returncode != 0:
        raise SystemExit(f"failed ({process.returncode}): {' '.join(map(str, argv))}\n"
                         f"{process.stderr.decode(errors='replace')}")
    return elapsed


def peak_memory(argv, env):
    """Peak resident memory in bytes of one run of argv. GNU time's child is forked from a
    small process: a child forked from this Python would count Python's pages as its own."""
    with tempfile.NamedTemporaryFile("r") as out:
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", out.name, *argv], env=env, check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        return int(out.read().split()[-1]) * 1024


def measure(commands, rounds, env):
    """Runs every command of the group in turn, rounds times; name -> (times, peak)."""
    results = {}
    for name, argv in commands:
        run_once(argv, env)  # warm the page cache and the dynamic loader's files
        results[name] = ([], peak_memory(argv, env))
    # The command to start changes every round: a process started right after a large one
    # (hundreds of megabytes given back) is slowed by a millisecond or more, which must not
    # fall on one command only.
    for r in range(rounds):
        shift = r % len(commands)
        for name, argv in commands[shift:] + commands[:shift]:
            results[name][0].append(run_once(argv, env))
    return results


def report(title, results, reference, limits=None):
    base = statistics.median(results[reference][0])
    print(f"\n{title}")
    print(f"| command | median ms | {reference.split()[0]} / command | peak MiB | limit MiB |")
    print("|---|---|---|---|---|")
    for name, (times, peak) in results.items():
        median = statistics.median(times)
        ratio = "" if name == reference else f"{base / median:.2f}"
        limit = ""
        if limits and name in limits:
            within = peak <= limits[name]
            limit = f"{limits[name] / MIB:.1f} {'ok' if within else 'ABOVE'}"
        print(f"| {name} | {median * 1000:.1f} | {ratio} | {peak / MIB:.1f} | {limit} |")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--sides", type=int, nargs="+", default=[512, 2048, 4096])
    parser.add_argument("--rounds", type=int, default=12)
    parser.add_argument("--dir", help="where the pictures and outputs go")
    args = parser.parse_args()

    tolvo = pathlib.Path(args.build, "tolvo").resolve()
    if not tolvo.is_file():
        raise SystemExit(f"no {tolvo}; build the tolvo target first")
    gif2rgb = shutil.which("gif2rgb")
    # The real ImageMagick, not a wrapper that may stand before it on the PATH.
    convert = next((c for c in ("/usr/bin/convert", shutil.which("convert")) if c and
                    os.path.exists(c)), None)
    # Debian's Python, which has Pillow (python3-pil), whatever python runs this script.
    python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable

    parent = args.dir or ("/dev/shm" if os.path.isdir("/dev/shm") else None)
    with tempfile.TemporaryDirectory(dir=parent, prefix="tolvo-bench-") as work_dir:
        work = pathlib.Path(work_dir)
        # A headless run that stores nothing, away from the user's settings.
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(work),
               "XDG_CONFIG_HOME": str(work / "config"), "XDG_DATA_HOME": str(work / "data"),
               "LANG": "C.UTF-8"}

        tiny = work / "tiny.gif"
        tiny.write_bytes(b"GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff"
                         b",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;")
        start = measure([("true", ["/bin/true"]),
                         ("tolvo --version", [str(tolvo), "--version"]),
                         ("tolvo /ay 1x1.gif", [str(tolvo), "/ay", str(tiny),
                                                str(work / "tiny.bmp")])],
                        args.rounds * 3, env)
        report("Start-up (a 1 x 1 conversion is all start-up)", start, "tolvo /ay 1x1.gif")

        for side in args.sides:
            bmp = work / f"photo-{side}.bmp"
            subprocess.run([python, "-c", MAKE_PHOTO, str(side), str(bmp)], check=True)
            gif = work / f"photo-{side}.gif"
            subprocess.run([str(tolvo), "/ay", str(bmp), str(gif)], env=env, check=True,
                           stdout=subprocess.DEVNULL)

            out = work / "out"
            decode = [("tolvo /ay gif bmp", [str(tolvo), "/ay", str(gif), f"{out}.bmp"])]
            if gif2rgb:
                decode.append(("gif2rgb -1", [gif2rgb, "-1", "-o", f"{out}.rgb", str(gif)]))
            if convert:
                decode.append(("convert gif bmp", [convert, str(gif), f"BMP3:{out}-m.bmp"]))
            decode.append(("Pillow gif bmp", [python, "-c", PILLOW_TO_BMP, str(gif),
                                              f"{out}-p.bmp"]))
            results = measure(decode, args.rounds, env)
            bmp_out = work / "out.bmp"
            report(f"GIF to BMP, {side} x {side} ({gif.stat().st_size:,} bytes in)", results,
                   "tolvo /ay gif bmp",
                   {"tolvo /ay gif bmp": bmp_out.stat().st_size + gif.stat().st_size + 16 * MIB})

            encode = [("tolvo /ay bmp gif", [str(tolvo), "/ay", str(bmp), f"{out}.gif"]),
                      ("Pillow quantize method=2", [python, "-c", PILLOW_TO_GIF, str(bmp),
                                                    f"{out}-p.gif"])]
            if convert:
                encode.append(("convert bmp gif", [convert, str(bmp), f"{out}-m.gif"]))
            results = measure(encode, args.rounds, env)
            bitmap = side * side * 3
            report(f"BMP to GIF, {side} x {side} ({bmp.stat().st_size:,} bytes in)", results,
                   "tolvo /ay bmp gif", {"tolvo /ay bmp gif": 2 * bitmap + 16 * MIB})
    return 0


if __name__ == "__main__":
    sys.exit(main())
