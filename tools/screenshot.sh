#!/bin/sh
# Starts the window on a virtual X display exactly the size of its client area and saves a
# screenshot of it. Settings go to a scratch folder, so the user's are not touched.
#
#   tools/screenshot.sh [PROGRAM [OUTPUT.png [PICTURE]]]
#
# PROGRAM defaults to build/release/tolvo, OUTPUT to docs/screenshot.png; PICTURE, when
# given, is opened as from the command line. Needs xvfb-run and ImageMagick's import.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
program=${1:-$root/build/release/tolvo}
output=${2:-$root/docs/screenshot.png}
picture=${3:-}

for tool in xvfb-run import; do
  command -v "$tool" >/dev/null || { echo "screenshot.sh: $tool is missing" >&2; exit 1; }
done
[ -x "$program" ] || { echo "screenshot.sh: no program at $program" >&2; exit 1; }
mkdir -p "$(dirname "$output")"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT INT TERM

# The window centres itself, so on a screen of its own size it fills the screen.
HOME=$scratch XDG_CONFIG_HOME=$scratch/config XDG_DATA_HOME=$scratch/data \
  xvfb-run -a -s "-screen 0 393x241x24" sh -c '
    program=$1 output=$2 picture=$3
    if [ -n "$picture" ]; then "$program" "$picture" & else "$program" & fi
    pid=$!
    # Give the window time to map and paint.
    sleep 3
    import -window root "$output"
    kill "$pid"
    wait "$pid" 2>/dev/null || true
  ' screenshot "$program" "$output" "$picture"
echo "screenshot.sh: wrote $output"
