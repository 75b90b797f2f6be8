#!/usr/bin/env bash
# Builds the engine and runs it on the bundled demo game, under Xvfb when no display is set.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$(nproc)"
cd build/release
if [ -z "${DISPLAY:-}" ]; then
  export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
  exec xvfb-run -a ./Quorvantis "$@"
fi
exec ./Quorvantis "$@"
