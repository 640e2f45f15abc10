#!/usr/bin/env python3
"""Runs the benchmarks of two builds in alternation and prints the median CPU time of each
benchmark in both, and their ratio (after / before). For a change that should cost nothing:

  bench/compare_builds.py BEFORE_BUILD_DIR AFTER_BUILD_DIR [--rounds N] [--filter REGEX]
"""
import argparse
import json
import pathlib
import statistics
import subprocess

BENCHES = ["lzw_bench", "color_bench", "bitmap_bench"]


def run(binary: pathlib.Path, regex: str) -> dict[str, float]:
    out = subprocess.run([str(binary), f"--benchmark_filter={regex}", "--benchmark_format=json",
                          "--benchmark_min_time=0.3"], capture_output=True, text=True, check=True)
    return {b["name"]: b["cpu_time"] for b in json.loads(out.stdout)["benchmarks"]
            if b.get("run_type", "iteration") == "iteration"}


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("before", type=pathlib.Path)
    parser.add_argument("after", type=pathlib.Path)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--filter", default=".")
    args = parser.parse_args()
    ratios = []
    for bench in BENCHES:
        times: dict[str, dict[str, list[float]]] = {"before": {}, "after": {}}
        for _ in range(args.rounds):
            for side in ("before", "after"):
                binary = getattr(args, side) / "bench" / bench
                for name, cpu in run(binary, args.filter).items():
                    times[side].setdefault(name, []).append(cpu)
        for name in times["before"]:
            if name not in times["after"]:
                continue
            before = statistics.median(times["before"][name])
            after = statistics.median(times["after"][name])
            ratios.append(after / before)
            print(f"{bench:12} {name:48} {before:12.0f} {after:12.0f} {after / before:6.3f}")
    print(f"geometric mean of after/before over {len(ratios)} benchmarks: "
          f"{statistics.geometric_mean(ratios):.3f}")


if __name__ == "__main__":
    main()
