#!/usr/bin/env bash
# Installs what is missing, builds Tolvo with and without ASan+UBSan, and runs every test.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here"
tools/install-deps.sh

echo "=== layers ==="
python3 tools/check_layers.py --self-test
python3 tools/check_layers.py
echo "=== symbols ==="
python3 tools/check_symbols.py --self-test

for preset in release asan; do
  echo "=== $preset build ==="
  cmake --preset "$preset" -DTOLVO_BUILD_TESTS=ON -DTOLVO_WERROR=ON >/dev/null
  cmake --build "build/$preset" -j2
  echo "=== $preset tests ==="
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  QT_QPA_PLATFORM=offscreen \
    ctest --test-dir "build/$preset" -j2 --output-on-failure --timeout 900
  if [ "$preset" = release ]; then
    echo "=== packages ==="
    tools/check_package.sh build/release
  fi
done

# The painters, the task pool and the frames decoded and encoded on it run threads: their
# tests also run under ThreadSanitizer.
echo "=== tsan build (render tests, task pool, pixel memory, frame pool) ==="
cmake --preset tsan -DTOLVO_BUILD_TESTS=ON -DTOLVO_WERROR=ON >/dev/null
cmake --build build/tsan -j2 --target render_tests platform_tests gif_tests
echo "=== tsan tests ==="
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
QT_QPA_PLATFORM=offscreen build/tsan/tests/render_tests
build/tsan/tests/platform_tests --gtest_filter='TaskPool.*:PixelMemory.*'
build/tsan/tests/gif_tests --gtest_filter='FramePool.*'

