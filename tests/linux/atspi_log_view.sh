#!/bin/sh
# Runs the real program as under a screen reader (atspi_session.sh) and
# atspi_log_view.py against it, a client of the accessibility bus as Orca is.
#   usage: atspi_log_view.sh path/to/shellwatch
# needs: what atspi_session.sh needs, and python3-pyatspi; skips (77) without them.
set -eu
exe=$(readlink -f "$1")
here=$(dirname "$(readlink -f "$0")")
if [ -z "${SHELLWATCH_IN_SESSION:-}" ]; then
  if ! /usr/bin/python3 -c 'import pyatspi' 2>/dev/null; then
    echo "SKIP: python3-pyatspi is missing (scripts/install-deps.sh installs it)"
    exit 77
  fi
  exec sh "$here/atspi_session.sh" sh "$0" "$exe"
fi
home=$(mktemp -d /tmp/shellwatch-atspi-XXXXXX)
# GIO's local VFS: GVfs's daemons, started on this session's bus, would mount
# their FUSE folder in the user's own runtime or cache folder (linux_gvfs_shares
# tests GVfs in a session of its own).
HOME="$home" GIO_USE_VFS=local "$exe" >"$home.log" 2>&1 &
app=$!
status=0
/usr/bin/python3 "$here/atspi_log_view.py" "$app" "$home" || status=$?
kill -TERM $app 2>/dev/null || true
wait $app || true
if [ $status -ne 0 ]; then
  echo "--- the program's output:"
  cat "$home.log"
fi
rm -rf "$home" "$home.log"
exit $status
