#!/usr/bin/env bash
# Builds the Debian packages from a built tree and checks what they install:
#   - lintian reports no error and no warning on any package, except those the package
#     overrides with its reason in a comment; each package has its DEP-5 copyright file
#     and its changelog.Debian.gz; the programs and the library are stripped, with their
#     debugging information in -dbgsym packages, and link the C library dynamically;
#   - the library package holds libtolvo.so with its SONAME, tolvo-dev depends on it and
#     holds the reference documentation, tolvo.pc lies in the multiarch folder;
#   - the launcher entry passes desktop-file-validate, the AppStream metadata passes
#     appstreamcli validate, the icon is there at every size, each manual page renders
#     through man -l without a warning;
#   - the runtime package depends on the Qt and C++ runtime libraries, not on -dev packages;
#   - the unpacked tolvo answers --version and converts a bitmap (/ay), without a display and
#     with one (through the window program it starts), and giflib decodes the GIF it wrote;
#   - a program outside the project builds against a copy of the codec installed in a
#     scratch prefix, once through find_package(Tolvo) and once through pkg-config, loads
#     that GIF and writes one, which giflib decodes to the same pixels;
#   - every symbol the installed libraries define (or export) lies in namespace tolvo, and a
#     program with global classes of its own named as the codec's includes every installed
#     header, without a warning (-Wall -Wextra -Wpedantic) under GCC and Clang;
#   - the examples build and run against the shared library of the installed copy
#     (examples/check.sh PREFIX, when present).
#
#   tools/check_package.sh [BUILD_DIR]     (default build/release, built already)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build/release}" && pwd)"
scratch="$(mktemp -d /tmp/tolvo-package-XXXXXX)"
trap 'rm -rf "$scratch"' EXIT

fail() { echo "check_package: $*" >&2; exit 1; }
step() { echo "--- $*"; }

step "packages"
cpack --config "$build/CPackConfig.cmake" -B "$scratch/packages" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; fail "cpack failed"; }
runtime_deb="$(ls "$scratch"/packages/tolvo_*.deb)"
library_deb="$(ls "$scratch"/packages/libtolvo[0-9]*.deb)"
dev_deb="$(ls "$scratch"/packages/tolvo-dev_*.deb)"
ls "$scratch/packages"/*.deb "$scratch/packages"/*.ddeb | xargs -n1 basename
library_package="$(dpkg-deb -f "$library_deb" Package)"
grep -q "^$library_package (= " <<<"$(dpkg-deb -f "$dev_deb" Depends)" ||
  fail "tolvo-dev does not depend on $library_package of its own version"

depends="$(dpkg-deb -f "$runtime_deb" Depends)"
echo "Depends: $depends"
for needed in libqt6widgets6 libqt6core6 libstdc++6 libc6; do
  grep -q "$needed" <<<"$depends" || fail "the runtime package does not depend on $needed"
done
! grep -q -- "-dev" <<<"$depends" || fail "the runtime package depends on a -dev package"
dpkg-deb -c "$runtime_deb" | awk '{print $6}' | grep -v '^\./usr/' | grep -v '^\./$' &&
  fail "the runtime package installs outside /usr"
dpkg-deb -c "$runtime_deb" | grep '\.h$' >/dev/null && fail "the runtime package holds headers"

root="$scratch/root"
for deb in "$runtime_deb" "$library_deb" "$dev_deb"; do
  dpkg-deb -x "$deb" "$root"
done
share="$root/usr/share"
multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH)"

step "lintian"
# Errors and warnings fail, unless the package overrides them; each override says why in a
# comment above it.
for deb in "$runtime_deb" "$library_deb" "$dev_deb"; do
  package="$(dpkg-deb -f "$deb" Package)"
  overrides="$root/usr/share/lintian/overrides/$package"
  if [ -f "$overrides" ]; then
    awk -v file="$overrides" '
      /^#/ { reason = 1; next }
      /^[[:space:]]*$/ { reason = 0; next }
      !reason { print file ": override without its reason: " $0; bad = 1 }
      END { exit bad }' "$overrides" || fail "$package overrides lintian without a reason"
  fi
  report="$(lintian --no-cfg --allow-root --display-level ">=warning" "$deb" 2>&1)" || true
  if grep -E '^[EW]: ' <<<"$report"; then
    fail "lintian reports errors or warnings on $package"
  fi
  echo "$package: lintian clean"
done

step "copyright, changelog, stripped programs and library, debugging symbols"
for deb in "$runtime_deb" "$library_deb" "$dev_deb"; do
  package="$(dpkg-deb -f "$deb" Package)"
  doc="$root/usr/share/doc/$package"
  head -1 "$doc/copyright" 2>/dev/null |
    grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "$package has no DEP-5 copyright file"
  zcat "$doc/changelog.Debian.gz" 2>/dev/null | head -1 |
    grep -q "^tolvo ($(dpkg-deb -f "$deb" Version)) " ||
    fail "$package has no changelog.Debian.gz of its version"
done
library="$root/usr/lib/$multiarch/libtolvo.so.$(dpkg-deb -f "$runtime_deb" Version | cut -d- -f1)"
[ -f "$library" ] || fail "no $(basename "$library") in $library_package"
readelf -d "$library" | grep "Library soname: \[$(basename "$library")\]" >/dev/null ||
  fail "$(basename "$library") lacks its SONAME"
[ "${library_package#lib}" = "tolvo$(basename "$library" | sed 's/^libtolvo\.so\.//')" ] ||
  fail "the library package $library_package is not named after the SONAME"
for binary in "$root/usr/bin/tolvo" "$root/usr/bin/tolvo-gif" \
              "$root/usr/libexec/tolvo/tolvo-window" "$library"; do
  description="$(file -L "$binary")"
  grep -q ", stripped" <<<"$description" || fail "$binary is not stripped"
  grep -q "dynamically linked" <<<"$description" || fail "$binary is not linked dynamically"
  readelf -d "$binary" | grep 'Shared library: \[libc\.so\.6\]' >/dev/null ||
    fail "$binary does not link the C library dynamically"
  # Its debugging information lies in a -dbgsym package, found by the build ID.
  build_id="$(readelf -n "$binary" | sed -n 's/^ *Build ID: //p')"
  [ -n "$build_id" ] || fail "$binary has no build ID"
  debug_file="./usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug"
  found=""
  for ddeb in "$scratch"/packages/*-dbgsym_*.ddeb; do
    if dpkg-deb -c "$ddeb" | awk '{print $6}' | grep -xF "$debug_file" >/dev/null; then found=1; fi
  done
  [ -n "$found" ] || fail "no -dbgsym package holds the debugging information of $binary"
done
[ -f "$share/doc/tolvo-dev/html/index.html" ] || fail "tolvo-dev holds no reference documentation"
[ -f "$root/usr/lib/$multiarch/pkgconfig/tolvo.pc" ] ||
  fail "tolvo.pc is not in the multiarch folder"

step "launcher entry, AppStream metadata, icons"
desktop-file-validate "$share/applications/com.kelpra.Tolvo.desktop"
metainfo="$share/metainfo/com.kelpra.Tolvo.metainfo.xml"
appstreamcli validate --no-net --strict "$metainfo"
for element in '<metadata_license>' '<project_license>' '<url type="homepage">'; do
  grep -qF "$element" "$metainfo" || fail "the AppStream metadata has no $element"
done
icon="$(sed -n 's/^Icon=//p' "$share/applications/com.kelpra.Tolvo.desktop")"
[ -f "$share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no scalable icon $icon"
for size in 16 22 24 32 48 64 128 256; do
  png="$share/icons/hicolor/${size}x${size}/apps/$icon.png"
  [ -f "$png" ] || fail "no ${size}x${size} icon"
  [ "$(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print(*struct.unpack(">II", d[16:24]))' "$png")" = "$size $size" ] ||
    fail "$png is not ${size}x${size}"
done

step "manual pages"
for page in tolvo tolvo-gif; do
  file="$share/man/man1/$page.1.gz"
  [ -f "$file" ] || fail "no manual page $page(1)"
  warnings="$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
    man --warnings -E UTF-8 -l -Tutf8 -Z "$file" 2>&1 >/dev/null)"
  [ -z "$warnings" ] || fail "$page(1) renders with warnings: $warnings"
done

step "installed programs"
g++ -std=c++20 -O1 -o "$scratch/giflib_decode" "$here/tests/install/giflib_decode.cpp" -lgif
mkdir -p "$scratch/home" "$scratch/work"
run_installed() {
  env -i PATH=/usr/bin:/bin HOME="$scratch/home" LANG=C.UTF-8 "$root/usr/bin/$@"
}
[ "$(run_installed tolvo --version)" = "Tolvo 2.3" ] || fail "tolvo --version"
run_installed tolvo-gif --help >/dev/null || fail "tolvo-gif --help"
# A 3 x 2 bitmap, top row red, green, blue; bottom row white, black, yellow.
python3 - "$scratch/work/picture.bmp" <<'PY'
import struct, sys
rows = [[(255, 0, 0), (0, 255, 0), (0, 0, 255)], [(255, 255, 255), (0, 0, 0), (255, 255, 0)]]
body = b""
for row in reversed(rows):
    line = b"".join(bytes([b, g, r]) for r, g, b in row)
    body += line + bytes(-len(line) % 4)
header = struct.pack("<IiiHHIIiiII", 40, 3, 2, 1, 24, 0, len(body), 2835, 2835, 0, 0)
open(sys.argv[1], "wb").write(b"BM" + struct.pack("<IHHI", 14 + 40 + len(body), 0, 0, 54) + header + body)
PY
expected=$'3x2\nFF0000 00FF00 0000FF\nFFFFFF 000000 FFFF00'
run_installed tolvo /ay "$scratch/work/picture.bmp" || fail "the installed tolvo /ay failed"
[ "$("$scratch/giflib_decode" "$scratch/work/picture.gif")" = "$expected" ] ||
  fail "giflib does not read the installed tolvo's GIF as the bitmap"

# With a display tolvo becomes the window program it finds from its own place; the window
# converts as well (offscreen: no screen is needed for a batch run).
: >"$scratch/wayland-check"
rm -f "$scratch/work/picture.gif"
window_err="$(env -i PATH=/usr/bin:/bin HOME="$scratch/home" LANG=C.UTF-8 \
  XDG_RUNTIME_DIR="$scratch" WAYLAND_DISPLAY=wayland-check QT_QPA_PLATFORM=offscreen \
  "$root/usr/bin/tolvo" /ay "$scratch/work/picture.bmp" 2>&1 >/dev/null)" ||
  fail "the installed tolvo /ay failed with a display: $window_err"
[ -z "$window_err" ] || fail "the installed tolvo did not start its window program: $window_err"
[ "$("$scratch/giflib_decode" "$scratch/work/picture.gif")" = "$expected" ] ||
  fail "giflib does not read the installed window's GIF as the bitmap"

step "the codec from a scratch prefix"
prefix="$scratch/prefix"
for component in library development; do
  cmake --install "$build" --component "$component" --prefix "$prefix" >/dev/null
done
cmake -S "$here/tests/install" -B "$scratch/consumer" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$scratch/consumer" >/dev/null
"$scratch/consumer/own_names" || fail "a program's own TBitmap, TStream and TObject clash with the codec's"
mapfile -t libraries < <(find "$prefix" -name 'libtolvo_*.a' -o -name 'libtolvo.so.*' -type f |
                         sort)
[ ${#libraries[@]} -gt 4 ] || fail "the static and shared libraries are not all installed"
python3 "$here/tools/check_symbols.py" "${libraries[@]}" ||
  fail "the installed libraries define names outside namespace tolvo"
export PKG_CONFIG_PATH
PKG_CONFIG_PATH="$prefix/lib/$multiarch/pkgconfig"
[ -f "$PKG_CONFIG_PATH/tolvo.pc" ] || fail "tolvo.pc is not in the multiarch folder"
# pkg-config's flags alone build a program (the C++ standard included), on the shared library.
# shellcheck disable=SC2046
g++ -O1 -o "$scratch/consumer-pc" "$here/tests/install/consumer.cpp" \
  $(pkg-config --cflags --libs tolvo) -Wl,-rpath,"$prefix/lib/$multiarch"
for consumer in "$scratch/consumer/consumer" "$scratch/consumer-pc"; do
  readelf -d "$consumer" | grep 'Shared library: \[libtolvo\.so\.' >/dev/null ||
    fail "$(basename "$consumer") is not linked to libtolvo.so"
done
! readelf -d "$scratch/consumer/consumer_static" | grep 'libtolvo' >/dev/null ||
  fail "Tolvo::codec_static links the shared library"
# Clang, too, compiles every installed header without a warning.
# shellcheck disable=SC2046
clang++ -fsyntax-only -Wall -Wextra -Wpedantic -Werror $(pkg-config --cflags tolvo) \
  "$scratch/consumer/own_names.cpp" || fail "the installed headers warn under Clang"
for consumer in "$scratch/consumer/consumer" "$scratch/consumer/consumer_static" \
                "$scratch/consumer-pc"; do
  out="$scratch/work/$(basename "$consumer").gif"
  [ "$("$consumer" "$scratch/work/picture.gif" "$out")" = "3x2, 1 frame(s)" ] ||
    fail "$(basename "$consumer") did not load the GIF"
  [ "$("$scratch/giflib_decode" "$out")" = "$expected" ] ||
    fail "giflib does not read $(basename "$consumer")'s GIF as the picture"
done

if [ -f "$here/examples/check.sh" ]; then
  step "examples against the installed copy"
  "$here/examples/check.sh" "$prefix" || fail "the examples failed against the installed copy"
fi
echo "package checks passed"
