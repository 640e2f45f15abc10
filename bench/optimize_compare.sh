#!/usr/bin/env bash
# Whole-image optimization of every animation of the shared GIF corpus, side by side in one
# run: bytes before, after tolvo-gif optimize (all steps), after gifsicle -O3 and after
# ImageMagick's convert -layers optimize, with each tool's best wall time and best CPU time
# (user + system) over N runs. Tolvo and gifsicle take turns, so a busy moment of a shared
# machine does not fall on one of them only; ImageMagick runs after them.
#
# Outputs go to a folder on tmpfs (/dev/shm) when there is one: tolvo saves durably (the
# data reaches the disk before the rename over the destination), which on ext4 costs 1 to
# 10 ms that the others, writing in place without a sync, do not pay; on tmpfs every tool
# is timed on its own work. OUT_DIR=some/folder times on another file system.
#
# Run by hand on a Release build; it is not part of the tests:
#   cmake --preset release && cmake --build build/release --target tolvo-gif
#   bench/optimize_compare.sh [build-dir] [corpus-dir]   (RUNS=15 by default)
set -euo pipefail

cd "$(dirname "$0")/.."
build=${1:-build/release}
corpus=${2:-../shared/testdata/gif}
tool=$build/tolvo-gif
[[ -x $tool ]] || { echo "no $tool; build the tolvo-gif target first" >&2; exit 1; }
base=${OUT_DIR:-}
[[ -z $base && -d /dev/shm ]] && base=/dev/shm
work=$(mktemp -d ${base:+-p "$base"})
trap 'rm -rf "$work"' EXIT

RUNS=${RUNS:-15} exec /usr/bin/python3 - "$tool" "$corpus" "$work" << 'EOF'
import os, shutil, subprocess, sys, time

tool, corpus, work = sys.argv[1:4]
runs = int(os.environ["RUNS"])
gifsicle = shutil.which("gifsicle")
# The real ImageMagick, not a wrapper that may stand before it on the PATH.
convert = "/usr/bin/convert" if os.path.exists("/usr/bin/convert") else shutil.which("convert")
identify = "/usr/bin/identify" if os.path.exists("/usr/bin/identify") else shutil.which("identify")
for name, path in (("gifsicle", gifsicle), ("ImageMagick", convert)):
    if path is None:
        print(f"{name} is not installed; its columns stay empty", file=sys.stderr)

def frame_count(path):
    if identify:
        out = subprocess.run([identify, path], capture_output=True, text=True).stdout
        return len(out.splitlines())
    if gifsicle:
        out = subprocess.run([gifsicle, "--info", path], capture_output=True, text=True).stdout
        words = out.split()
        return int(words[2]) if len(words) > 2 and words[2].isdigit() else 0
    return 2

devnull = os.open(os.devnull, os.O_WRONLY)

def run_once(argv, output):
    """Wall and CPU time of one run in microseconds; None when the command fails."""
    if os.path.exists(output):
        os.unlink(output)  # every tool writes a new file every time
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ,
                         file_actions=[(os.POSIX_SPAWN_DUP2, devnull, 1),
                                       (os.POSIX_SPAWN_DUP2, devnull, 2)])
    _, status, usage = os.wait4(pid, 0)
    wall = (time.perf_counter() - start) * 1e6
    if os.waitstatus_to_exitcode(status) != 0:
        return None
    return wall, (usage.ru_utime + usage.ru_stime) * 1e6

columns = "file frames before tolvo gifsicle convert tolvo_wall_us gifsicle_wall_us " \
          "convert_wall_us tolvo_cpu_us gifsicle_cpu_us wall_t/g cpu_t/g"
print("\t".join(columns.split()))
for name in sorted(os.listdir(corpus)):
    source = os.path.join(corpus, name)
    if not name.endswith(".gif") or frame_count(source) < 2:
        continue
    tools = {"tolvo": [tool, "optimize", source, os.path.join(work, "tolvo.gif")]}
    if gifsicle:
        tools["gifsicle"] = [gifsicle, "-O3", source, "-o", os.path.join(work, "gifsicle.gif")]
    if convert:
        tools["convert"] = [convert, source, "-layers", "optimize",
                            os.path.join(work, "convert.gif")]
    best = {key: [float("inf"), float("inf")] for key in tools}
    failed = set()
    # Tolvo and gifsicle take turns, the one to start changing every round; ImageMagick's
    # runs come after them: a process started right after convert (hundreds of megabytes
    # given back, threads) is slowed by a millisecond, as much as a small file takes.
    pair = [key for key in ("tolvo", "gifsicle") if key in tools]
    rounds = [pair[r % len(pair):] + pair[:r % len(pair)] for r in range(runs)]
    rounds += [[key for key in tools if key not in pair]] * runs
    for keys in rounds:
        for key in keys:
            argv = tools[key]
            if key in failed:
                continue
            result = run_once(argv, argv[-1])
            if result is None:
                failed.add(key)
                continue
            best[key] = [min(best[key][0], result[0]), min(best[key][1], result[1])]

    def size(key):
        path = os.path.join(work, key + ".gif")
        return str(os.path.getsize(path)) if key in tools and key not in failed and \
            os.path.exists(path) else "-"

    def timing(key, which):
        if key not in tools:
            return "-"
        return "fail" if key in failed else str(int(best[key][which]))

    def ratio(which):
        if "gifsicle" not in tools or {"tolvo", "gifsicle"} & failed:
            return "-"
        return f"{best['tolvo'][which] / best['gifsicle'][which]:.2f}"

    print("\t".join([name, str(frame_count(source)), str(os.path.getsize(source)),
                     size("tolvo"), size("gifsicle"), size("convert"),
                     timing("tolvo", 0), timing("gifsicle", 0), timing("convert", 0),
                     timing("tolvo", 1), timing("gifsicle", 1), ratio(0), ratio(1)]))
    sys.stdout.flush()
EOF
