#!/usr/bin/env python3
"""Runs one benchmark program and prints, for every benchmark of this codec that has a peer
in the same run (BM_X_Tolvo.../N beside BM_X_Giflib/N, or BM_A beside BM_B given with
--pair), the median CPU times of both and their ratio (ours / peer), with the geometric mean
and the worst ratio of each pair of families. With random interleaving every repetition is
one round in which both ran; the median of the per-round ratios and their spread (largest
over smallest) are printed as well. --min-time makes every round longer (seconds per
benchmark and round), so that a burst of other work on the machine weighs less in it.

  bench/pair_ratios.py build/release/bench/lzw_bench [--repetitions 5] [--filter REGEX]
  bench/pair_ratios.py build/release/bench/color_bench --pair ReduceOctreeSystem=GiflibQuantize \
      --filter 'ReduceOctreeSystem|GiflibQuantize' --repetitions 9 [--min-time 2]
"""
import argparse
import json
import math
import re
import subprocess
from collections import defaultdict


def medians(binary: str, regex: str, repetitions: int, min_time: float | None
            ) -> tuple[dict[str, tuple[float, str]], dict[str, dict[int, float]]]:
    command = [binary, f"--benchmark_filter={regex}", "--benchmark_format=json",
               f"--benchmark_repetitions={repetitions}",
               "--benchmark_enable_random_interleaving=true"]
    if min_time is not None:
        command.append(f"--benchmark_min_time={min_time}")
    out = subprocess.run(command, capture_output=True, text=True, check=True)
    result = {}
    rounds = defaultdict(dict)
    for b in json.loads(out.stdout)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            result[b["run_name"]] = (b["cpu_time"], b.get("label", ""))
        elif b.get("run_type") == "iteration":
            rounds[b["run_name"]][b.get("repetition_index", 0)] = b["cpu_time"]
    return result, rounds


def round_ratios(ours: dict[int, float], peer: dict[int, float]) -> list[float]:
    return sorted(ours[i] / peer[i] for i in ours if i in peer and peer[i] > 0)


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--repetitions", type=int, default=5)
    parser.add_argument("--filter", default=".")
    parser.add_argument("--min-time", type=float, default=None,
                        help="seconds per benchmark and round (the library's default if not given)")
    parser.add_argument("--pair", action="append", default=[],
                        help="OURS=PEER: benchmark family names without BM_")
    args = parser.parse_args()
    times, rounds = medians(args.binary, args.filter, args.repetitions, args.min_time)

    pairs = [tuple(p.split("=", 1)) for p in args.pair]
    families = defaultdict(list)
    for name, (ours, label) in sorted(times.items()):
        m = re.match(r"BM_([A-Za-z]+)_Tolvo\w*?(/.*)?$", name)
        candidates = []
        if m:
            candidates.append((f"BM_{m.group(1)}_Giflib{m.group(2) or ''}", m.group(1)))
        for mine, peer in pairs:
            pm = re.match(rf"BM_{mine}(/.*)?$", name)
            if pm:
                candidates.append((f"BM_{peer}{pm.group(1) or ''}", f"{mine} / {peer}"))
        for peer_name, family in candidates:
            if peer_name in times:
                peer = times[peer_name][0]
                ratio = ours / peer
                families[(family, name.split("/")[0])].append(ratio)
                per_round = round_ratios(rounds[name], rounds[peer_name])
                rounds_text = ""
                if per_round:
                    middle = per_round[len(per_round) // 2] if len(per_round) % 2 else (
                        per_round[len(per_round) // 2 - 1] + per_round[len(per_round) // 2]) / 2
                    rounds_text = (f"  rounds {len(per_round)} median {middle:.3f}"
                                   f" spread {per_round[-1] / per_round[0]:.2f}x")
                print(f"{name:40s} {label:32s} {ours:10.3f} {peer:10.3f}  ratio {ratio:.3f}"
                      f"{rounds_text}")
    for (family, ours_name), ratios in families.items():
        geo = math.exp(sum(math.log(r) for r in ratios) / len(ratios))
        print(f"{ours_name}: {len(ratios)} pairs, geometric mean {geo:.3f}, worst {max(ratios):.3f}")


if __name__ == "__main__":
    main()
