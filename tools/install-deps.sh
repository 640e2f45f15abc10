#!/usr/bin/env bash
# Installs, through apt-get, whatever Debian packages the build and the tests need and the
# machine lacks. Runs as root on a fresh Debian 12; does nothing when all are present.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config python3
  qt6-base-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libgif-dev python3-pil imagemagick
  clang libclang-rt-14-dev
  xvfb xauth
)
if [ "${1:-}" = "--runtime" ]; then
  packages=(cmake ninja-build g++ qt6-base-dev)
fi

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
