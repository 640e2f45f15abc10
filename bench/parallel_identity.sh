#!/usr/bin/env bash
# Checks that tolvo-gif's info, frames and optimize give the same bytes (output, files and
# exit status) over the corpus with -j 1, with every thread, and as another build gives them.
# Usage: bench/parallel_identity.sh OLD_TOLVO_GIF [NEW_TOLVO_GIF] [CORPUS_DIR]
set -uo pipefail
old="$1"
new="${2:-build/release/tolvo-gif}"
corpus="${3:-../shared/testdata/gif}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# One digest of everything a run over one file leaves: status, output, files written.
digest() {  # tool jobs command file
  local tool="$1" jobs="$2" command="$3" file="$4" out="$work/out"
  rm -rf "$out" && mkdir -p "$out"
  local jobsArgs=()
  [ -n "$jobs" ] && jobsArgs=(-j "$jobs")
  case "$command" in
    info) "$tool" "${jobsArgs[@]}" info "$file" >"$out/stdout" 2>"$out/stderr" ;;
    frames) "$tool" "${jobsArgs[@]}" frames "$file" "$out/frames" >/dev/null 2>"$out/stderr" ;;
    optimize) "$tool" "${jobsArgs[@]}" optimize "$file" "$out/o.gif" >/dev/null 2>"$out/stderr" ;;
  esac
  echo "status $?" >"$out/status"
  (cd "$out" && find . -type f | sort | xargs sha256sum) | sha256sum | cut -c1-16
}

differences=0
files=0
for file in "$corpus"/*.gif "$corpus"/damaged/*.gif; do
  # optimize takes minutes and 16 GiB on its 65535 x 65535 screen, in every build so far.
  [ "$(basename "$file")" = pygif-max-size.gif ] && continue
  files=$((files + 1))
  for command in info frames optimize; do
    reference="$(digest "$old" "" "$command" "$file")"
    for jobs in 1 ""; do
      got="$(digest "$new" "$jobs" "$command" "$file")"
      if [ "$got" != "$reference" ]; then
        echo "DIFFERS: $command -j '${jobs:-default}' $file"
        differences=$((differences + 1))
      fi
    done
  done
done
echo "$files files x 3 commands x (-j 1, default): $differences differences from $old"
[ "$differences" -eq 0 ]
