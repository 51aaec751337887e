#!/bin/sh
# The real program on a small X screen with a window manager that draws frames
# and has no panel (openbox): the designed window (917 px high before its frame)
# does not fit, so it is cut to the screen. Its frame must lie wholly on the
# screen, caption and menu included, with its bottom-right corner on the
# screen's, once the window manager has framed it.
#   usage: xvfb_placement_test.sh path/to/shellwatch WIDTHxHEIGHT
# needs: xvfb, openbox, x11-utils; exits 77 (skipped) without them.
set -eu
exe=$(readlink -f "$1")
screen=$2
for tool in xvfb-run openbox xwininfo xprop; do
  command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is missing"; exit 77; }
done
if [ -z "${SHELLWATCH_IN_XVFB:-}" ]; then
  SHELLWATCH_IN_XVFB=1 exec xvfb-run -a -s "-screen 0 ${screen}x24" "$0" "$exe" "$screen"
fi
width=${screen%x*}
height=${screen#*x}

home=$(mktemp -d /tmp/shellwatch-placement-XXXXXX)
openbox >/dev/null 2>&1 &
wm=$!
# The window manager is up once it announces itself on the root window.
i=0
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
  i=$((i + 1))
  [ $i -gt 100 ] && { echo "FAIL: openbox did not start" >&2; exit 1; }
  sleep 0.1
done
HOME="$home" QT_QPA_PLATFORM=xcb "$exe" >/dev/null 2>&1 &
app=$!
cleanup() {
  kill -TERM "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  kill "$wm" 2>/dev/null || true
  rm -rf "$home"
}
trap cleanup EXIT

root=$(xwininfo -root | awk '/Window id:/ {print $4}')
# The outermost window that holds the program's: the window manager's frame.
frame_of() {
  w=$1
  while :; do
    parent=$(xwininfo -tree -id "$w" | awk '/Parent window id:/ {print $4}')
    [ "$parent" = "$root" ] && break
    w=$parent
  done
  echo "$w"
}
# "left top right bottom" of a window's outer edges, in screen pixels.
edges_of() {
  xwininfo -id "$1" | awk '
    /Absolute upper-left X:/ {x = $4} /Absolute upper-left Y:/ {y = $4}
    /Width:/ {w = $2} /Height:/ {h = $2} /Border width:/ {b = $3}
    END {print x, y, x + w + 2 * b, y + h + 2 * b}'
}

# The window appears (at most 20 s), then the frame settles (at most 10 s more).
i=0
id=
until [ -n "$id" ]; do
  id=$(xwininfo -root -tree 2>/dev/null | awk '/Varnolt-Kestrune/ {print $1; exit}')
  i=$((i + 1))
  [ $i -gt 200 ] && { echo "FAIL: no window appeared" >&2; exit 1; }
  [ -n "$id" ] || sleep 0.1
done

i=0
while :; do
  frame=$(frame_of "$id")
  set -- $(edges_of "$frame")
  left=$1 top=$2 right=$3 bottom=$4
  # Wholly on the screen, its bottom-right corner on the screen's.
  if [ "$frame" != "$id" ] && [ "$left" -ge 0 ] && [ "$top" -ge 0 ] &&
     [ "$right" -eq "$width" ] && [ "$bottom" -eq "$height" ]; then
    break
  fi
  i=$((i + 1))
  if [ $i -gt 100 ]; then
    [ "$frame" = "$id" ] && echo "FAIL: the window manager never framed the window" >&2
    echo "FAIL: on a ${screen} screen the frame spans ($left,$top)-($right,$bottom)" >&2
    exit 1
  fi
  sleep 0.1
done
# The window manager's frame has settled by now; the place must hold.
sleep 3.5
set -- $(edges_of "$(frame_of "$id")")
if [ "$1" -lt 0 ] || [ "$2" -lt 0 ] || [ "$3" -ne "$width" ] || [ "$4" -ne "$height" ]; then
  echo "FAIL: on a ${screen} screen the frame moved to ($1,$2)-($3,$4)" >&2
  exit 1
fi
# Cut only where it did not fit: a screen wide enough leaves it its designed
# width (345 px at 96 dpi, menu bar included), the frame added around it.
set -- $(xwininfo -id "$id" | awk '/Width:/ {w = $2} /Height:/ {h = $2} END {print w, h}')
if [ "$width" -ge 400 ] && [ "$1" -ne 345 ]; then
  echo "FAIL: on a ${screen} screen the window is $1 px wide, not its designed 345" >&2
  exit 1
fi
echo "ok: on a ${screen} screen the frame lies wholly on it at its bottom-right, the window $1 x $2 px"
