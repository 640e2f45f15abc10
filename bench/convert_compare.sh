#!/usr/bin/env bash
# Whole conversions of large photo-like pictures, timed side by side (best of N runs):
#   BMP -> GIF: tolvo /ay, ImageMagick's convert, Pillow with the fast octree quantizer;
#   GIF -> raw: giflib (gif2rgb, or bench/gif_to_raw when gif2rgb is not installed) and
#               tolvo /ay x.gif y.bmp.
# Run by hand on a Release build; it is not part of the tests:
#   cmake --preset release && cmake --build build/release --target tolvo gif_to_raw
#   bench/convert_compare.sh [build-dir] [side ...]      (default: build/release 2048 4096)
set -euo pipefail

cd "$(dirname "$0")/.."
build=${1:-build/release}
shift || true
sides=("$@")
[[ ${#sides[@]} -gt 0 ]] || sides=(2048 4096)
runs=${RUNS:-5}

tolvo=$build/tolvo
[[ -x $tolvo ]] || { echo "no $tolvo; build the tolvo target first" >&2; exit 1; }
python=/usr/bin/python3
convert=$(command -v convert || true)
# giflib's decoding of a GIF into raw RGB: in.gif out.rgb.
if command -v gif2rgb > /dev/null; then
  giflib_name=gif2rgb
  giflib_to_raw() { gif2rgb -o "$2" "$1"; }
else
  giflib_name=gif_to_raw
  stand_in=$build/bench/gif_to_raw
  [[ -x $stand_in ]] || { echo "no $stand_in; build the gif_to_raw target" >&2; exit 1; }
  giflib_to_raw() { "$stand_in" "$1" "$2"; }
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Batch conversions store nothing, but keep them away from the real settings anyway.
export HOME=$work XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data

# Best wall time of $runs runs of the command, in milliseconds.
best_ms() {
  local best=
  for ((i = 0; i < runs; i++)); do
    local start end
    start=$(date +%s%N)
    "$@" > /dev/null 2>&1 || { echo "failed: $*" >&2; return 1; }
    end=$(date +%s%N)
    local ms=$(((end - start) / 1000000))
    [[ -z $best || $ms -lt $best ]] && best=$ms
  done
  echo "$best"
}

# A smooth picture with edges and grain: a fractal, two gradients and noise, blurred a
# little, so that it has many colors the way a photo does.
make_photo() {
  "$python" - "$1" "$2" << 'EOF'
import sys
from PIL import Image, ImageChops, ImageFilter
side, path = int(sys.argv[1]), sys.argv[2]
size = (side, side)
fractal = Image.effect_mandelbrot(size, (-2.1, -1.3, 0.8, 1.3), 120)
radial = Image.radial_gradient("L").resize(size)
linear = Image.linear_gradient("L").resize(size).rotate(30)
noise = Image.effect_noise(size, 40)
red = ImageChops.add(fractal, noise, 1.6, -20)
green = ImageChops.blend(radial, linear, 0.5)
blue = ImageChops.add(linear, noise, 1.3, -10)
Image.merge("RGB", (red, green, blue)).filter(ImageFilter.GaussianBlur(1.2)).save(path, "BMP")
EOF
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
size_of() { stat -c %s "$1"; }

printf '%-6s %-38s %9s %8s %11s\n' side conversion "best ms" "x tolvo" "bytes out"
for side in "${sides[@]}"; do
  bmp=$work/photo-$side.bmp
  make_photo "$side" "$bmp"

  t_tolvo=$(best_ms "$tolvo" /ay "$bmp" "$work/tolvo.gif")
  printf '%-6s %-38s %9s %8s %11s\n' "$side" "tolvo /ay bmp gif" "$t_tolvo" 1.00 "$(size_of "$work/tolvo.gif")"
  if [[ -n $convert ]]; then
    t=$(best_ms "$convert" "$bmp" "$work/magick.gif")
    printf '%-6s %-38s %9s %8s %11s\n' "$side" "convert bmp gif" "$t" "$(ratio "$t" "$t_tolvo")" "$(size_of "$work/magick.gif")"
  fi
  t=$(best_ms "$python" -c "import sys
from PIL import Image
Image.open(sys.argv[1]).quantize(256, method=Image.Quantize.FASTOCTREE).save(sys.argv[2])" "$bmp" "$work/pillow.gif")
  printf '%-6s %-38s %9s %8s %11s\n' "$side" "Pillow FASTOCTREE bmp gif" "$t" "$(ratio "$t" "$t_tolvo")" "$(size_of "$work/pillow.gif")"

  t_load=$(best_ms "$tolvo" /ay "$work/tolvo.gif" "$work/back.bmp")
  printf '%-6s %-38s %9s %8s %11s\n' "$side" "tolvo /ay gif bmp" "$t_load" 1.00 "$(size_of "$work/back.bmp")"
  t=$(best_ms giflib_to_raw "$work/tolvo.gif" "$work/back.rgb")
  printf '%-6s %-38s %9s %8s %11s\n' "$side" "$giflib_name gif raw" "$t" "$(ratio "$t" "$t_load")" "$(size_of "$work/back.rgb")"
done
