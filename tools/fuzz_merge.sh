#!/usr/bin/env bash
# Adds to fuzz/corpus/<name>/ the inputs of a campaign's working corpus that reach coverage
# the kept corpus does not: libFuzzer's merge over both picks a minimal covering set, and
# only its members not already kept (by content) are copied.
#   tools/fuzz_merge.sh BUILD_DIR LOGS target...
set -eu
build=$1 logs=$2
shift 2
source_dir=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
find "$source_dir/fuzz/corpus" -type f -exec sha1sum {} + | cut -d' ' -f1 | sort -u >"$scratch/kept"
for target in "$@"; do
  name=${target%_fuzzer}
  [ "$name" = lzw_roundtrip ] && name=lzw
  mkdir -p "$scratch/$name"
  nice -n 19 "$build/fuzz/$target" -merge=1 -timeout=20 -rss_limit_mb=2560 "$scratch/$name" \
    "$source_dir/fuzz/corpus" "$logs/corpus/$target" >"$logs/merge-$target.log" 2>&1
  added=0
  for file in "$scratch/$name"/*; do
    [ -f "$file" ] || continue
    sum=$(sha1sum "$file" | cut -d' ' -f1)
    grep -qx "$sum" "$scratch/kept" && continue
    mkdir -p "$source_dir/fuzz/corpus/$name"
    cp "$file" "$source_dir/fuzz/corpus/$name/$sum"
    echo "$sum" >>"$scratch/kept"
    added=$((added + 1))
  done
  echo "$target: $added inputs added to fuzz/corpus/$name"
done
