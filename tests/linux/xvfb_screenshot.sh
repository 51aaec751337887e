#!/bin/sh
# Shows the program on a virtual X screen with a window manager (for the frame
# and caption), makes one change in its home folder and saves a screenshot.
#   usage: xvfb_screenshot.sh path/to/shellwatch out.png
# needs: xvfb, openbox, x11-utils, imagemagick, fonts-noto-cjk
set -eu
exe=$(readlink -f "$1")
out=$(readlink -f "$2")
if [ -z "${SHELLWATCH_IN_XVFB:-}" ]; then
  SHELLWATCH_IN_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$exe" "$out"
fi
home=$(mktemp -d /tmp/shellwatch-shot-XXXXXX)
openbox >/dev/null 2>&1 &
wm=$!
HOME="$home" "$exe" >/dev/null 2>&1 &
app=$!
# Wait for the window (at most 20 s), then let the window manager frame it.
i=0
until xwininfo -root -tree 2>/dev/null | grep -q 'Varnolt-Kestrune'; do
  i=$((i + 1)); [ $i -gt 200 ] && { echo "no window appeared" >&2; exit 1; }
  sleep 0.1
done
touch "$home/季度报告.txt"
sleep 1.5
import -window root "$out"
kill -TERM $app; wait $app || true
kill $wm 2>/dev/null || true
rm -rf "$home"
echo "screenshot: $out"
