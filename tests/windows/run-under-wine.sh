#!/usr/bin/env bash
# Cross-builds shellwatch for 64-bit Windows with MinGW-w64 and runs every test of
# that build (the core's tests and the Win32 back end's end-to-end tests) under
# Wine through CTest, headless. Exits non-zero when anything fails.
#
# Needs on Debian 12: cmake g++-mingw-w64-x86-64 googletest wine wine64 locales.
# Touches nothing of the user's Wine: the prefix lives in a temporary HOME that
# is removed at the end.
#
# Environment: SHELLWATCH_WIN_BUILD (build folder, default build-win in the
# checkout), SHELLWATCH_JOBS (parallel jobs, default 2).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${SHELLWATCH_WIN_BUILD:-$repo/build-win}
jobs=${SHELLWATCH_JOBS:-2}

missing=()
for tool in cmake x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-windres wine wineserver localedef; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
[ -f /usr/src/googletest/CMakeLists.txt ] || missing+=("/usr/src/googletest")
[ -f /usr/share/i18n/locales/zh_CN ] || missing+=("the zh_CN locale source")
if [ ${#missing[@]} -gt 0 ]; then
  echo "run-under-wine: missing ${missing[*]}" >&2
  echo "run-under-wine: on Debian 12: apt-get install cmake g++-mingw-w64-x86-64 googletest wine wine64 locales" >&2
  exit 2
fi

echo "== cross-build for Windows in $build"
# The README's own commands, with CMake's default generator, so that the build
# as documented is the build tested. A folder configured before keeps its own.
cmake -S "$repo" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "$jobs"

# shellcheck source=tests/windows/wine-prefix.sh
source "$repo/tests/windows/wine-prefix.sh"
wine_prefix_enter shellwatch-wine
# The export tests run under zh_CN.UTF-8, whose Windows code page is 936; the
# locale is compiled here instead of being installed on the machine.
export LOCPATH="$work/locale"
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$LOCPATH"

cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

localedef -i zh_CN -f UTF-8 "$LOCPATH/zh_CN.UTF-8"

echo "== Wine prefix in $WINEPREFIX (null graphics driver)"
wineboot --init >/dev/null 2>&1
# The null driver needs no X server.
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
wine_server_start

echo "== tests under Wine"
(cd "$build" && ctest --output-on-failure --no-tests=error -j "$jobs" --timeout 300)

# The form is laid out in twips at the system DPI; once more at 150 % scaling.
echo "== the form's window at 144 DPI"
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1
wineserver -k
wine_server_start
(cd "$build" && ctest --output-on-failure --no-tests=error -j "$jobs" --timeout 300 -R '^(FormWindow|HookBoxes|Program)\.')
