#!/usr/bin/env python3
"""Start-up of the programs beside a bare process: `tolvo --version` and
`tolvo-gif --version` next to /bin/true, one process per run.

    bench/startup_compare.py [--build build/release] [--runs 200] [PROGRAM...]

Without PROGRAM the build's tolvo and tolvo-gif are timed; each PROGRAM given (a path) is
timed instead, with --version when its name starts with "tolvo" and without arguments
otherwise, so that builds of one program can be compared side by side (e.g. an older copy
and the current one, or a program linked another way). The commands run in turn, run
after run, each round starting with the next command (alternating, so that a noisy
neighbour slows all alike). The table gives the median wall time of each and the median
CPU time (user + system, as the kernel accounts the child; steadier than the wall time on
a busy machine), each with its difference to /bin/true's and the ratio.

    python3 bench/startup_compare.py --runs 200 OLD/tolvo build/release/tolvo
"""
import argparse
import os
import pathlib
import statistics
import subprocess
import sys
import time


def run_once(argv):
    """Wall time and CPU time (user + system, from the kernel's account of the child) in
    seconds of one run of argv."""
    start = time.perf_counter()
    process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        sys.exit(f"startup_compare: {' '.join(argv)} exited with {process.returncode}")
    return elapsed, usage.ru_utime + usage.ru_stime


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", type=pathlib.Path, default=pathlib.Path("build/release"))
    parser.add_argument("--runs", type=int, default=200)
    parser.add_argument("programs", nargs="*", type=pathlib.Path)
    args = parser.parse_args()
    programs = args.programs or [args.build / "tolvo", args.build / "tolvo-gif"]
    commands = [("/bin/true", ["/bin/true"])]
    commands += [(str(p), [str(p.resolve()), "--version"] if p.name.startswith("tolvo")
                 else [str(p.resolve())]) for p in programs]
    # No display: tolvo must not start its window program.
    for name in ("DISPLAY", "WAYLAND_DISPLAY"):
        os.environ.pop(name, None)
    for _, argv in commands:  # warm the page cache
        run_once(argv)
    times = {name: [] for name, _ in commands}
    for round_index in range(args.runs):
        for offset in range(len(commands)):
            name, argv = commands[(round_index + offset) % len(commands)]
            times[name].append(run_once(argv))
    base_wall = statistics.median(t[0] for t in times["/bin/true"])
    base_cpu = statistics.median(t[1] for t in times["/bin/true"])
    print(f"{'command':<40} {'wall ms':>8} {'- true':>8} {'/ true':>7}"
          f" {'cpu ms':>8} {'- true':>8} {'/ true':>7}")
    for name, _ in commands:
        wall = statistics.median(t[0] for t in times[name])
        cpu = statistics.median(t[1] for t in times[name])
        print(f"{name:<40} {wall * 1e3:8.3f} {(wall - base_wall) * 1e3:8.3f} "
              f"{wall / base_wall:7.2f} {cpu * 1e3:8.3f} {(cpu - base_cpu) * 1e3:8.3f} "
              f"{cpu / base_cpu if base_cpu else float('nan'):7.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
