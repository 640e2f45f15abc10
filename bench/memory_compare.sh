#!/usr/bin/env bash
# Peak memory of the commands that read whole animations, against the bound they are held
# to: the input's size + the output's size + 64 MiB, whatever the number of frames. Prints
# one line per run: the command, the file, input, output and peak resident memory
# (/usr/bin/time -v, "Maximum resident set size") in MiB, the bound and whether the peak
# stays below it.
#
# Two generated files:
# - anim200.gif: 200 frames of 4000x4000, each one color but a stripe (a small LZW stream,
#   about 13 KB a frame), so the file stays small while every frame decodes to 16 MB;
# - million.gif: 1,000,000 frames of 1x1 on a 100x100 screen, 23 bytes a frame.
# tolvo-gif frames writes every frame as a 24-bit bitmap of the screen: 200 of 48 MB for
# anim200.gif (9.6 GB, removed after the run; its output counts all of them, so the line
# also shows the peak against input + one frame's bitmap + 64 MiB). A million bitmaps of
# 100x100 would be 30 GB and a million files, so frames runs on million-stop.gif instead:
# the same million frames with a frame without pixels after the first 1000, where frames
# stops writing; it still reads and checks all 1,000,000 frames first.
#
# Run by hand on a Release build; it is not part of the tests:
#   cmake --preset release && cmake --build build/release --target tolvo tolvo-gif
#   bench/memory_compare.sh [build-dir]     (WORK_DIR=folder for the files, /tmp by default)
set -euo pipefail

cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/release}")
for program in tolvo tolvo-gif; do
  [[ -x $build/$program ]] || { echo "no $build/$program; build it first" >&2; exit 1; }
done
[[ -x /usr/bin/time ]] || { echo "needs /usr/bin/time (apt-get install time)" >&2; exit 1; }
work=$(mktemp -d -p "${WORK_DIR:-/tmp}")
trap 'rm -rf "$work"' EXIT
unset DISPLAY WAYLAND_DISPLAY

/usr/bin/python3 - "$work" << 'EOF'
import struct, sys
work = sys.argv[1]

# A 4000x4000 8-bit bitmap of two colors: one color, a stripe of the other across the middle.
w = h = 4000
row_plain = bytes(w)
row_stripe = bytes(1 if 1000 <= x < 3000 else 0 for x in range(w))
palette = bytes([0, 0, 0, 0, 255, 255, 255, 0]) + bytes(4 * 254)
offset = 14 + 40 + len(palette)
with open(f"{work}/big.bmp", "wb") as f:
    f.write(b"BM" + struct.pack("<IHHI", offset + w * h, 0, 0, offset))
    f.write(struct.pack("<IiiHHIIiiII", 40, w, h, 1, 8, 0, w * h, 2835, 2835, 256, 0))
    f.write(palette)
    for y in range(h):
        f.write(row_stripe if 1900 <= y < 2100 else row_plain)

# 1x1 frames on a 100x100 screen, global table of two colors, LZW: clear, the pixel, end.
def million(path, stop_after=None):
    gce = bytes([0x21, 0xF9, 4, 0x04, 2, 0, 0, 0])  # keep, 20 ms
    with open(path, "wb") as f:
        f.write(b"GIF89a" + struct.pack("<HHBBB", 100, 100, 0x80, 0, 0) + bytes([0, 0, 0, 255, 255, 255]))
        f.write(bytes([0x21, 0xFF, 11]) + b"NETSCAPE2.0" + bytes([3, 1, 0, 0, 0]))
        chunk = bytearray()
        for i in range(1_000_000):
            if stop_after is not None and i == stop_after:
                chunk += gce + bytes([0])  # a control extension, then no image: no pixels
            p = i & 1
            chunk += gce + bytes([0x2C]) + struct.pack("<HHHH", i % 100, (i // 100) % 100, 1, 1)
            chunk += bytes([0, 2, 2, 4 | (p << 3) | (1 << 6), 1, 0])
            if len(chunk) > 1 << 20:
                f.write(chunk)
                chunk.clear()
        f.write(chunk + b";")

million(f"{work}/million.gif")
million(f"{work}/million-stop.gif", stop_after=1000)
EOF

# One frame of 4000x4000 through the converter, then repeated 200 times behind control
# extensions (keep, 50 ms) and a loop extension.
"$build/tolvo" /ay "$work/big.bmp" "$work/one.gif" > /dev/null
rm -f "$work/big.bmp"
/usr/bin/python3 - "$work" << 'EOF'
import sys
work = sys.argv[1]
data = open(f"{work}/one.gif", "rb").read()
pos = 13 + (3 << ((data[10] & 7) + 1) if data[10] & 0x80 else 0)
head = data[:pos]
while data[pos] == 0x21:  # extensions before the image
    pos += 2
    while data[pos]:
        pos += data[pos] + 1
    pos += 1
start = pos
pos += 10
if data[start + 9] & 0x80:
    pos += 3 << ((data[start + 9] & 7) + 1)
pos += 1
while data[pos]:
    pos += data[pos] + 1
image = data[start:pos + 1]
with open(f"{work}/anim200.gif", "wb") as f:
    f.write(head + bytes([0x21, 0xFF, 11]) + b"NETSCAPE2.0" + bytes([3, 1, 0, 0, 0]))
    for i in range(200):
        f.write(bytes([0x21, 0xF9, 4, 0x04, 5, 0, 0, 0]) + image)
    f.write(b";")
EOF
rm -f "$work/one.gif"

mib() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'; }

# measure LABEL INPUT OUTPUT-PATH STRICT COMMAND...: runs the command under /usr/bin/time -v
# (its standard output into OUTPUT-PATH when that is "stdout"); STRICT: the bytes of the
# output that count for the strict bound (empty: none).
printf '%-18s %-18s %9s %9s %9s %9s  %s\n' command file "in MiB" "out MiB" "peak MiB" "bound" ""
measure() {
  local label=$1 input=$2 output=$3 strict=$4
  shift 4
  local status=0
  /usr/bin/time -v -o "$work/time.txt" "$@" > "$work/stdout" 2> "$work/stderr" || status=$?
  local peak_kb in_bytes out_bytes
  peak_kb=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt")
  in_bytes=$(stat -c %s "$input")
  if [[ $output == stdout ]]; then
    out_bytes=$(stat -c %s "$work/stdout")
  else
    out_bytes=$(du -sb "$output" 2> /dev/null | cut -f1 || true)
    out_bytes=${out_bytes:-0}  # a failed run wrote nothing
  fi
  local bound=$((in_bytes + out_bytes + 64 * 1048576))
  local peak=$((peak_kb * 1024))
  local verdict="below"
  ((peak < bound)) || verdict="OVER"
  ((status == 0)) || verdict="$verdict, exit $status: $(head -c 200 "$work/stderr")"
  printf '%-18s %-18s %9s %9s %9s %9s  %s\n' "$label" "$(basename "$input")" "$(mib "$in_bytes")" \
    "$(mib "$out_bytes")" "$(mib "$peak")" "$(mib "$bound")" "$verdict"
  if [[ -n $strict ]]; then
    local tight=$((in_bytes + strict + 64 * 1048576))
    verdict="below"
    ((peak < tight)) || verdict="OVER"
    printf '%-18s %-18s %9s %9s %9s %9s  %s\n' "  (one bitmap)" "" "" "$(mib "$strict")" "" \
      "$(mib "$tight")" "$verdict"
  fi
  rm -rf "$work/frames" "$work/out.bmp"
}

for file in anim200.gif million.gif; do
  measure "tolvo-gif info" "$work/$file" stdout "" "$build/tolvo-gif" info "$work/$file"
  measure "tolvo /ay" "$work/$file" "$work/out.bmp" "" "$build/tolvo" /ay "$work/$file" "$work/out.bmp"
done
measure "tolvo-gif frames" "$work/anim200.gif" "$work/frames" $((4000 * 4000 * 3 + 54)) \
  "$build/tolvo-gif" frames "$work/anim200.gif" "$work/frames"
measure "tolvo-gif frames" "$work/million-stop.gif" "$work/frames" "" \
  "$build/tolvo-gif" frames "$work/million-stop.gif" "$work/frames"
