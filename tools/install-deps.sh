#!/usr/bin/env bash
# Installs, through apt-get, whatever Debian packages the build and the tests need and the
# machine lacks. Runs as root on a fresh Debian 12; does nothing when all are present.
#   tools/install-deps.sh            everything the build, the tests and the checks need
#   tools/install-deps.sh --runtime  what building and running the program needs (run.sh)
#   tools/install-deps.sh --package  what building the Debian packages needs (package.sh)
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config python3
  qt6-base-dev
  # PNG and JPEG files (pictures/).
  libpng-dev libjpeg62-turbo-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libgif-dev python3-pil imagemagick
  # Peers the benchmarks run side by side with Tolvo (bench/).
  giflib-tools gifsicle time
  clang libclang-rt-14-dev
  xvfb xauth
  # Building the Debian packages and checking what they install (tools/check_package.sh).
  dpkg-dev file desktop-file-utils appstream man-db groff-base lintian
  # Reference documentation of the library (the -dev package).
  doxygen
  # Caches compiled objects between builds and worktrees when present (CMakeLists.txt).
  ccache
)
case "${1:-}" in
  --runtime) packages=(cmake ninja-build g++ pkg-config qt6-base-dev
                       libpng-dev libjpeg62-turbo-dev zlib1g-dev) ;;
  --package) packages=(cmake ninja-build g++ pkg-config qt6-base-dev
                       libpng-dev libjpeg62-turbo-dev zlib1g-dev dpkg-dev file doxygen) ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
