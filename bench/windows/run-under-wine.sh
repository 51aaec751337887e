#!/usr/bin/env bash
# Cross-builds win_log_view_bench and runs it under Wine on an X display, in a
# throwaway Wine prefix, so that the view's paints are real ones. Uses $DISPLAY
# when it is set, else starts Xvfb on a free display for the run.
#
# Environment: SHELLWATCH_WIN_BUILD (build folder, default build-win in the
# checkout), SHELLWATCH_JOBS (parallel jobs, default 2). Arguments go to the bench.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${SHELLWATCH_WIN_BUILD:-$repo/build-win}
jobs=${SHELLWATCH_JOBS:-2}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$repo" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$build" -j "$jobs" --target win_log_view_bench

# shellcheck source=tests/windows/wine-prefix.sh
source "$repo/tests/windows/wine-prefix.sh"
wine_prefix_enter shellwatch-wine-bench
xvfb=
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 90 120); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb=$!
    export DISPLAY=":$n"
    break
  done
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${DISPLAY#:}" ] && break; sleep 0.1; done
fi

wineboot --init >/dev/null 2>&1
wine_server_start
wine "$build/bench/windows/win_log_view_bench.exe" "$@"
