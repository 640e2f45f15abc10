#!/usr/bin/env bash
# Converts every BMP of the shared corpus with /ay and /ty and every GIF with /ay through the
# given tolvo, and prints one line per run: the switch, the source, the exit status and the
# SHA-256 of what was written (or "-"). Two builds whose listings are equal wrote the same
# bytes. Usage: tools/corpus_outputs.sh [TOLVO [TESTDATA]] > listing.tsv
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
tolvo="$(realpath "${1:-$here/build/release/tolvo}")"
data="$(realpath "${2:-$here/../shared/testdata}")"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
unset DISPLAY WAYLAND_DISPLAY

run() {  # switch source extension
  local out="$scratch/out.$3"
  rm -f "$out"
  "$tolvo" "$1" "$2" "$out" </dev/null >/dev/null 2>"$scratch/err"
  local status=$?
  local sum="-"
  [ -f "$out" ] && sum="$(sha256sum <"$out" | cut -c1-64)"
  printf '%s\t%s\t%s\t%s\t%s\n' "$1" "${2#"$data"/}" "$status" "$sum" "$(tr '\n\t' '  ' <"$scratch/err")"
}

while IFS= read -r -d '' f; do
  run /ay "$f" gif
  run /ty "$f" gif
done < <(find "$data/bmp" -type f -iname '*.bmp' -print0 | sort -z)
while IFS= read -r -d '' f; do
  run /ay "$f" bmp
done < <(find "$data/gif" -type f -iname '*.gif' -print0 | sort -z)
