#!/usr/bin/env bash
# Builds the façade's examples against a copy of the codec installed in PREFIX and checks
# what they do on a corpus animation:
#   - outside.cpp (a program of 15 lines with global TBitmap and TStream of its own), built
#     once through find_package(Tolvo) and once through pkg-config alone, composes the
#     animation into the same RGBA frames as `tolvo-gif frames` shows, and writes an animation
#     that giflib (examples/giflib_frames.cpp) and Pillow read back with those pixels;
#   - decode_to_ppm writes the same frames as PPM pictures;
#   - make_animation's animation shows, read by giflib and Pillow, the frames it drew.
# When PREFIX holds the codec's shared library, the examples must be linked against it.
#   examples/check.sh PREFIX [GIF]
# tolvo-gif is PREFIX/bin/tolvo-gif, else the one in build/release. Exits 1 on a failure.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
[ $# -ge 1 ] || { echo "usage: examples/check.sh PREFIX [GIF]" >&2; exit 2; }
prefix="$(realpath "$1")"
animation="$(realpath "${2:-$here/../../shared/testdata/gif/nsgif-waves.gif}")"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
# Pillow is the system Python's (python3-pil).
python=/usr/bin/python3
"$python" -c "import PIL" 2>/dev/null || python=python3
fail() { echo "examples/check.sh: $*" >&2; exit 1; }
step() { echo "--- $*"; }

tolvo_gif="$prefix/bin/tolvo-gif"
[ -x "$tolvo_gif" ] || tolvo_gif="$here/../build/release/tolvo-gif"
[ -x "$tolvo_gif" ] || fail "no tolvo-gif in $prefix/bin or build/release"
pc_file="$(find "$prefix" -name tolvo.pc -print -quit)"
[ -n "$pc_file" ] || fail "no tolvo.pc below $prefix"
libdir="$(dirname "$(dirname "$pc_file")")"
export LD_LIBRARY_PATH="$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
shared="$(find "$libdir" -maxdepth 1 -name 'libtolvo*.so*' -print -quit)"

step "examples through find_package(Tolvo)"
cmake -S "$here" -B "$scratch/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefix" >/dev/null || fail "the examples do not configure"
cmake --build "$scratch/build" >/dev/null || fail "the examples do not build"
step "outside.cpp through pkg-config alone"
[ "$(wc -l <"$here/outside.cpp")" -le 15 ] || fail "outside.cpp has more than 15 lines"
# shellcheck disable=SC2046
PKG_CONFIG_PATH="$(dirname "$pc_file")" g++ -std=c++20 -Wall -Wextra -Wpedantic -Werror \
  -o "$scratch/outside-pc" "$here/outside.cpp" \
  $(PKG_CONFIG_PATH="$(dirname "$pc_file")" pkg-config --cflags --libs tolvo) ||
  fail "outside.cpp does not build through pkg-config"
if [ -n "$shared" ]; then
  for program in decode_to_ppm make_animation outside; do
    ldd "$scratch/build/$program" | grep 'libtolvo' >/dev/null ||
      fail "$program is not linked against the installed shared library"
  done
  ldd "$scratch/outside-pc" | grep 'libtolvo' >/dev/null ||
    fail "outside-pc is not linked against the installed shared library"
fi
g++ -std=c++20 -O1 -o "$scratch/giflib_frames" "$here/giflib_frames.cpp" -lgif ||
  fail "giflib_frames does not build"

step "tolvo-gif frames $(basename "$animation")"
"$tolvo_gif" frames "$animation" "$scratch/frames" --format png >/dev/null ||
  fail "tolvo-gif frames failed"

compare() {  # python check NAME ARGS...
  "$python" - "$@" <<'PY' || exit 1
import glob, math, os, sys
from PIL import Image

def frames_of_raw(path, width, height):
    data = open(path, "rb").read()
    size = width * height * 4
    if len(data) % size:
        sys.exit(f"{path}: {len(data)} bytes are no whole number of {width}x{height} frames")
    return [data[i:i + size] for i in range(0, len(data), size)]

def rgba_of(image):
    return image.convert("RGBA").tobytes()

def same(name, got, want):
    if len(got) != len(want):
        sys.exit(f"{name}: {len(got)} frames, expected {len(want)}")
    for i, (a, b) in enumerate(zip(got, want)):
        if a != b:
            k = next(k for k in range(min(len(a), len(b))) if a[k] != b[k]) if len(a) == len(b) else 0
            sys.exit(f"{name}: frame {i + 1} differs (byte {k}, sizes {len(a)} {len(b)})")

def joined(frames):
    """Consecutive frames that show the same picture as one: the optimizer joins them."""
    out = []
    for frame in frames:
        if not out or out[-1] != frame:
            out.append(frame)
    return out

def pillow_frames(path):
    image = Image.open(path)
    out = []
    for i in range(getattr(image, "n_frames", 1)):
        image.seek(i)
        out.append(rgba_of(image))
    return out

what = sys.argv[1]
if what == "shown":  # RAW W H FRAMES_DIR
    raw, w, h, folder = sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
    want = [rgba_of(Image.open(p)) for p in sorted(glob.glob(os.path.join(folder, "frame-*.png")))]
    same("composed frames against tolvo-gif frames", frames_of_raw(raw, w, h), want)
elif what == "read-back":  # RAW W H OUT.gif GIFLIB_RAW
    raw, w, h, gif, giflib = sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5], sys.argv[6]
    want = joined(frames_of_raw(raw, w, h))
    same("giflib reading the written animation", joined(frames_of_raw(giflib, w, h)), want)
    same("Pillow reading the written animation", joined(pillow_frames(gif)), want)
elif what == "ppm":  # RAW W H PPM_DIR
    raw, w, h, folder = sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
    want = [bytes(b for k, b in enumerate(f) if k % 4 != 3) for f in frames_of_raw(raw, w, h)]
    got = [Image.open(p).convert("RGB").tobytes()
           for p in sorted(glob.glob(os.path.join(folder, "frame-*.ppm")))]
    same("decode_to_ppm's pictures", got, want)
elif what == "drawn":  # COUNT OUT.gif GIFLIB_RAW: make_animation's frames, drawn again here
    count, gif, giflib = int(sys.argv[2]), sys.argv[3], sys.argv[4]
    w, h = 64, 48
    def lround(v):
        return int(math.copysign(math.floor(abs(v) + 0.5), v))
    want = []
    for n in range(count):
        angle = 2 * 3.14159265358979 * n / count
        cx, cy = w // 2 + lround(16 * math.cos(angle)), h // 2 + lround(12 * math.sin(angle))
        frame = bytearray()
        for y in range(h):
            for x in range(w):
                if (x - cx) ** 2 + (y - cy) ** 2 <= 64:
                    frame += bytes([(255 - n * 10) & 255, (n * 10) & 255, 40, 255])
                else:
                    frame += bytes([x * 4, x * 4, x * 4, 255])
        want.append(bytes(frame))
    same("giflib reading make_animation's animation", frames_of_raw(giflib, w, h), want)
    same("Pillow reading make_animation's animation", pillow_frames(gif), want)
PY
}

size="$("$python" -c 'import sys; from PIL import Image; i = Image.open(sys.argv[1]); print(*i.size)' \
  "$animation")"
read -r width height <<<"$size"
for outside in "$scratch/build/outside" "$scratch/outside-pc"; do
  step "$(basename "$outside") $(basename "$animation")"
  rm -f "$scratch/out.gif" "$scratch/shown.raw" "$scratch/giflib.raw"
  "$outside" "$animation" "$scratch/out.gif" "$scratch/shown.raw" ||
    fail "$(basename "$outside") failed"
  compare shown "$scratch/shown.raw" "$width" "$height" "$scratch/frames"
  "$scratch/giflib_frames" "$scratch/out.gif" "$scratch/giflib.raw" >/dev/null ||
    fail "giflib cannot read $(basename "$outside")'s animation"
  compare read-back "$scratch/shown.raw" "$width" "$height" "$scratch/out.gif" "$scratch/giflib.raw"
done

step "decode_to_ppm $(basename "$animation")"
"$scratch/build/decode_to_ppm" "$animation" "$scratch/ppm" >/dev/null || fail "decode_to_ppm failed"
compare ppm "$scratch/shown.raw" "$width" "$height" "$scratch/ppm"

step "make_animation"
"$scratch/build/make_animation" "$scratch/made.gif" 12 >/dev/null || fail "make_animation failed"
"$scratch/giflib_frames" "$scratch/made.gif" "$scratch/made.raw" >/dev/null ||
  fail "giflib cannot read make_animation's animation"
compare drawn 12 "$scratch/made.gif" "$scratch/made.raw"

echo "examples: all checks passed${shared:+ (shared library)}"
