#!/usr/bin/env bash
# Runs the fuzz targets one at a time, round after round, at priority NICE (default 19, the
# lowest; a campaign that is to have one core to itself while others work takes a higher one), until
# STOP_AT (seconds since the epoch) or a file named "stop" appears in the log folder.
# Each target grows its own working corpus, seeded from fuzz/corpus; every run's libFuzzer
# statistics and /usr/bin/time -v figures go to LOGS/<target>.<start>-<round>.log, so that a
# campaign continued in the same folder keeps the logs of the ones before.
#   tools/fuzz_campaign.sh BUILD_DIR LOGS SLICE_SECONDS STOP_AT target...
set -u
build=$1 logs=$2 slice=$3 stop_at=$4
nice=${NICE:-19}
shift 4
source_dir=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$logs"
round=0
start=$(date +%s)
while :; do
  round=$((round + 1))
  for target in "$@"; do
    now=$(date +%s)
    [ -e "$logs/stop" ] && exit 0
    [ "$now" -ge "$stop_at" ] && exit 0
    left=$((stop_at - now))
    time=$((left < slice ? left : slice))
    work="$logs/corpus/$target"
    artifacts="$logs/artifacts/$target/"
    mkdir -p "$work" "$artifacts"
    dict=()
    case $target in gif_*|giflib_*) dict=(-dict="$source_dir/fuzz/gif.dict") ;; esac
    nice -n "$nice" /usr/bin/time -v "$build/fuzz/$target" "$work" "$source_dir/fuzz/corpus" \
      "${dict[@]}" -max_total_time="$time" -timeout=20 -rss_limit_mb=2560 \
      -print_final_stats=1 -artifact_prefix="$artifacts" \
      >"$logs/$target.$start-$round.log" 2>&1
  done
done
