#!/bin/sh
# Runs a command as under a screen reader: on a virtual X screen, in a D-Bus
# session of its own with the accessibility bus, and Qt's AT-SPI bridge on.
#   usage: atspi_session.sh command [argument...]
# needs: xvfb, dbus, at-spi2-core; skips (exit 77, saying why) without them.
set -eu
if [ -z "${SHELLWATCH_IN_SESSION:-}" ]; then
  for tool in xvfb-run dbus-run-session dbus-send; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "SKIP: $tool is missing (scripts/install-deps.sh installs it)"
      exit 77
    fi
  done
  if [ ! -x /usr/libexec/at-spi-bus-launcher ]; then
    echo "SKIP: at-spi2-core is missing (scripts/install-deps.sh installs it)"
    exit 77
  fi
  SHELLWATCH_IN_SESSION=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" \
    dbus-run-session -- "$0" "$@"
fi
# The accessibility bus is up before the program starts, as in a desktop session.
dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
  >/dev/null
export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
exec "$@"
