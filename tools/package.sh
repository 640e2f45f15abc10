#!/usr/bin/env bash
# Builds the Debian packages in one command, from a fresh Debian 12 machine on:
#   build/package/tolvo_2.3-1_amd64.deb        the programs, launcher entry, icons, manuals
#   build/package/libtolvo2.3_2.3-1_amd64.deb  the codec's shared library
#   build/package/tolvo-dev_2.3-1_amd64.deb    its headers, static libraries, documentation
#   build/package/*-dbgsym_2.3-1_amd64.ddeb    debugging information of the stripped files
# Install with: apt-get install ./build/package/tolvo_2.3-1_amd64.deb
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/tools/install-deps.sh" --package >&2
build="$here/build/package"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVO_BUILD_TESTS=OFF \
  -DTOLVO_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j2 >&2
cpack --config "$build/CPackConfig.cmake" -B "$build" >&2
ls "$build"/*.deb "$build"/*.ddeb
