#!/usr/bin/env bash
# Builds the program for this machine and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)" --target shellwatch
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display here. To run it on a virtual screen:" >&2
  echo "  xvfb-run -a -s '-screen 0 1920x1080x24' sh -c 'openbox & exec build/src/linux/shellwatch'" >&2
  echo "(openbox draws the frame and caption; tests/linux/xvfb_screenshot.sh takes a picture)" >&2
  exit 1
fi
exec build/src/linux/shellwatch
