#!/usr/bin/env bash
# Builds the program for this machine and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)" --target shellwatch
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display here. To run it on a virtual screen:" >&2
  echo "  xvfb-run -s '-screen 0 1920x1080x24' build/src/linux/shellwatch" >&2
  exit 1
fi
exec build/src/linux/shellwatch
