#!/usr/bin/env bash
# The program under a headless weston (1024x768), on Qt's Wayland platform, in a
# D-Bus session of its own with the AT-SPI bus, over a home folder of its own.
# Skips (status 77) with the reason when a tool it needs is missing.
#   wayland_test.sh <program> <Qt plugin folder> [screenshot.png]
# needs: weston, qt6-wayland, python3-pyatspi, at-spi2-core, dbus
set -euo pipefail
# A Wayland session only: the accessibility registry would otherwise follow an X
# display inherited from the caller, and die with it.
unset DISPLAY
here="$(cd "$(dirname "$0")" && pwd)"
program="$(readlink -f "$1")"
plugins="$2"
screenshot="${3:+$(readlink -f "$3")}"
skip() { echo "SKIP: $*"; exit 77; }

command -v weston >/dev/null || skip "no weston (install weston)"
ls /usr/lib/*/libweston-*/headless-backend.so >/dev/null 2>&1 ||
  skip "weston has no headless back end"
ls "$plugins"/platforms/libqwayland-*.so >/dev/null 2>&1 ||
  skip "no Qt Wayland platform plugin in $plugins/platforms (install qt6-wayland)"
command -v dbus-run-session >/dev/null || skip "no dbus-run-session (install dbus)"
[ -x /usr/libexec/at-spi-bus-launcher ] || skip "no AT-SPI bus (install at-spi2-core)"
# Debian's python, which the pyatspi package is for.
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || skip "no pyatspi (install python3-pyatspi)"

work="$(mktemp -d /tmp/shellwatch-wayland-XXXXXX)"
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/runtime"
mkdir "$work/home" "$work/session-home" "$work/program"
# A copy of the program, so the day's log file it writes beside itself lands here.
cp "$program" "$work/program/shellwatch"

# The session's services (the AT-SPI bus) keep their files in a home and runtime
# folder of the test's own, apart from the program's home, which it watches.
# Qt joins the AT-SPI bus only when it is up when Qt starts: it is started first.
# GIO's local VFS: this session has no system bus and no udisks2, where GVfs's
# volume monitors warn on stderr, and GVfs would leave its FUSE folder mounted in
# the runtime folder for a while after the end (linux_gvfs_shares tests GVfs).
HOME="$work/session-home" XDG_RUNTIME_DIR="$work/runtime" GIO_USE_VFS=local \
  dbus-run-session -- sh -c '
    dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
      >/dev/null || exit 1
    exec /usr/bin/python3 "$@"' sh "$here/wayland_session.py" "$work" "$work/program/shellwatch" \
  ${screenshot:+"$screenshot"} 2>"$work/session.stderr" ||
  { status=$?; cat "$work/session.stderr" >&2; exit $status; }
