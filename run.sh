#!/usr/bin/env bash
# Installs what is missing, builds Tolvo and runs it with the given arguments.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/tools/install-deps.sh" --runtime >&2
cmake --preset release -S "$here" -DTOLVO_BUILD_TESTS=OFF -DTOLVO_BUILD_BENCH=OFF >/dev/null
cmake --build "$here/build/release" --target tolvo -j2 >&2
exec "$here/build/release/tolvo" "$@"
