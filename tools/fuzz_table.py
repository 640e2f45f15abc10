#!/usr/bin/env python3
"""Tabulates the logs of tools/fuzz_campaign.sh: per target the CPU hours (user + system
from /usr/bin/time -v), executions, last coverage and features, corpus size and findings
(runs that ended with a libFuzzer or sanitizer report, and the artifacts written).

    tools/fuzz_table.py LOGS
"""
import collections
import pathlib
import re
import sys


def main() -> int:
    logs = pathlib.Path(sys.argv[1])
    rows = collections.OrderedDict()
    for log in sorted(logs.glob("*.log")):
        target = log.name.split(".")[0]
        row = rows.setdefault(target, dict(runs=0, cpu=0.0, execs=0, cov=0, ft=0, findings=0))
        text = log.read_text(errors="replace")
        row["runs"] += 1
        for name in ("User time (seconds)", "System time (seconds)"):
            m = re.search(re.escape(name) + r": ([0-9.]+)", text)
            if m:
                row["cpu"] += float(m.group(1))
        m = re.search(r"stat::number_of_executed_units: (\d+)", text)
        if m:
            row["execs"] += int(m.group(1))
        else:
            done = re.findall(r"^#(\d+)\s", text, re.M)
            if done:
                row["execs"] += int(done[-1])
        cov = re.findall(r"cov: (\d+) ft: (\d+)", text)
        if cov:
            row["cov"] = max(row["cov"], int(cov[-1][0]))
            row["ft"] = max(row["ft"], int(cov[-1][1]))
        if re.search(r"==\d+==ERROR|deadly signal|SUMMARY: |Test unit written", text):
            row["findings"] += 1
    print("| target | runs | CPU hours | executions | coverage (edges) | features | corpus | findings | artifacts |")
    print("|---|---|---|---|---|---|---|---|---|")
    total_cpu = 0.0
    total_execs = 0
    for target, row in rows.items():
        corpus = logs / "corpus" / target
        artifacts = logs / "artifacts" / target
        corpus_count = len(list(corpus.iterdir())) if corpus.is_dir() else 0
        artifact_count = len(list(artifacts.iterdir())) if artifacts.is_dir() else 0
        total_cpu += row["cpu"]
        total_execs += row["execs"]
        print(f"| {target} | {row['runs']} | {row['cpu'] / 3600:.2f} | {row['execs']:,} | {row['cov']} | "
              f"{row['ft']} | {corpus_count} | {row['findings']} | {artifact_count} |")
    print(f"| all | | {total_cpu / 3600:.2f} | {total_execs:,} | | | | | |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
