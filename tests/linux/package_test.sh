#!/usr/bin/env bash
# The Debian packages as a user gets them: built by cpack from the build folder,
# unpacked into a temporary root, their files and fields checked, and the
# program run from there; lintian, when installed, must find nothing to warn of.
# Beside the program's package, the origins service's: its units, how well
# systemd-analyze rates their sandbox, and the service refusing a bad start.
#   package_test.sh <build folder> <version> [<build type>]
set -euo pipefail
build="$1"
version="$2"
build_type="${3:-}"
work="$(mktemp -d /tmp/shellwatch-package-XXXXXX)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack -G DEB"; }
deb="$work/out/shellwatch_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || fail "no $deb: $(ls "$work/out")"
dpkg-deb -x "$deb" "$work/root"
root="$work/root/usr"

[ -x "$root/bin/shellwatch" ] || fail "no executable usr/bin/shellwatch"
reader="$root/libexec/shellwatch/shell-drive"
[ -x "$reader" ] || fail "no drive reader usr/libexec/shellwatch/shell-drive"
# Run by hand it says what it is for, and does nothing.
if "$reader" 2>"$work/reader.err"; then fail "the drive reader ran without its descriptors"; fi
grep -q "not by hand" "$work/reader.err" || fail "the drive reader said: $(cat "$work/reader.err")"
desktop="$root/share/applications/shellwatch.desktop"
[ -f "$desktop" ] || fail "no desktop entry"
desktop-file-validate "$desktop" || fail "desktop entry does not validate"
for size in 16 24 32 48; do
  icon="$root/share/icons/hicolor/${size}x${size}/apps/shellwatch.png"
  kind=$(file -b "$icon")
  [[ $kind == *"PNG image data, $size x $size"* ]] || fail "icon $size: $kind"
done
grep -q "<svg" "$root/share/icons/hicolor/scalable/apps/shellwatch.svg" || fail "no scalable icon"
zcat "$root/share/man/man1/shellwatch.1.gz" >"$work/man"
grep -q '^\.TH SHELLWATCH 1' "$work/man" || fail "no man page"
doc="$root/share/doc/shellwatch"
head -1 "$doc/copyright" |
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "copyright is not in the machine-readable format: $(head -1 "$doc/copyright")"
zcat "$doc/changelog.gz" >"$work/changelog"
logged="$(dpkg-parsechangelog -l "$work/changelog" -S Version)"
[ "$logged" = "$version" ] || fail "the changelog's latest entry is $logged, the package $version"

[ "$(dpkg-deb -f "$deb" Package)" = shellwatch ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version"
[ "$(dpkg-deb -f "$deb" Section)" = utils ] || fail "section"
depends="$(dpkg-deb -f "$deb" Depends)"
for needed in libqt6widgets6 libqt6gui6 libqt6core6 libxcb1 libzstd1 libsystemd0 fonts-noto-cjk; do
  grep -q "\b$needed\b" <<<"$depends" || fail "Depends lacks $needed: $depends"
done
recommends="$(dpkg-deb -f "$deb" Recommends)"
for wanted in qt6-wayland gvfs; do
  grep -q "\b$wanted\b" <<<"$recommends" || fail "Recommends lacks $wanted: $recommends"
done
suggests="$(dpkg-deb -f "$deb" Suggests)"
for suggested in systemd-journal-remote shellwatch-origins; do
  grep -q "\b$suggested\b" <<<"$suggests" || fail "Suggests lacks $suggested: $suggests"
done

# The origins service's package: the service, its units and man page, its own
# documents; the socket enabled by its scripts as debhelper's would.
origins_deb="$work/out/shellwatch-origins_${version}_$(dpkg --print-architecture).deb"
[ -f "$origins_deb" ] || fail "no $origins_deb: $(ls "$work/out")"
dpkg-deb -x "$origins_deb" "$work/origins"
origins_root="$work/origins/usr"
[ "$(dpkg-deb -f "$origins_deb" Package)" = shellwatch-origins ] || fail "origins package name"
[ "$(dpkg-deb -f "$origins_deb" Version)" = "$version" ] || fail "origins version"
[ "$(dpkg-deb -f "$origins_deb" Section)" = admin ] || fail "origins section"
# Read whole before it is matched: with pipefail, a reader that stops at the
# first line would fail the pipe on its writer's SIGPIPE.
synopsis=$(dpkg-deb -f "$origins_deb" Description)
synopsis=${synopsis%%$'\n'*}
[[ $synopsis == "Names the program"* ]] || fail "origins synopsis: $synopsis"
for needed in libsystemd0 init-system-helpers; do
  grep -q "\b$needed\b" <<<"$(dpkg-deb -f "$origins_deb" Depends)" || fail "origins Depends lacks $needed"
done
service="$origins_root/libexec/shellwatch/shellwatch-origins"
[ -x "$service" ] || fail "no executable usr/libexec/shellwatch/shellwatch-origins"
units="$origins_root/lib/systemd/system"
for unit in shellwatch-origins.socket shellwatch-origins.service; do
  [ -f "$units/$unit" ] || fail "no $unit"
done
grep -qx 'ListenSequentialPacket=/run/shellwatch/origins.sock' "$units/shellwatch-origins.socket" ||
  fail "the socket unit listens elsewhere"
grep -qx "ExecStart=/usr/libexec/shellwatch/shellwatch-origins --idle-exit 60" \
  "$units/shellwatch-origins.service" || fail "the service unit starts something else"
grep -q '^\.TH SHELLWATCH-ORIGINS 8' <<<"$(zcat "$origins_root/share/man/man8/shellwatch-origins.8.gz")" ||
  fail "no man page for the service"
for doc in copyright changelog.gz; do
  [ -f "$origins_root/share/doc/shellwatch-origins/$doc" ] || fail "origins lacks $doc"
done
dpkg-deb -e "$origins_deb" "$work/origins-control"
grep -q "deb-systemd-helper enable 'shellwatch-origins.socket'" "$work/origins-control/postinst" ||
  fail "postinst does not enable the socket"
# The sandbox, as systemd rates it: at most 2.5 (OK).
if command -v systemd-analyze >/dev/null 2>&1; then
  systemd-analyze security --offline=true --threshold=25 --no-pager \
    "$units/shellwatch-origins.service" >"$work/security.log" 2>&1 ||
    { cat "$work/security.log"; fail "the service's exposure is above 2.5"; }
  tail -1 "$work/security.log"
else
  echo "no systemd-analyze here: the service's sandbox is not rated"
fi
# Outside systemd without --socket it has nothing to listen on, and says so;
# a wrong option is refused with its usage.
"$service" >"$work/service.log" 2>&1 && fail "the service ran without a socket"
grep -q 'no socket to listen on' "$work/service.log" || fail "service: $(cat "$work/service.log")"
status=0
"$service" --idle-exit soon >"$work/service.log" 2>&1 || status=$?
[ $status = 2 ] && grep -q '^usage: shellwatch-origins' "$work/service.log" ||
  fail "a bad option: status $status, $(cat "$work/service.log")"

# What Debian checks its own packages with: errors and warnings fail, and so
# does a binary without the hardening the optimised builds get.
hardened=0
case "$build_type" in Release | RelWithDebInfo) hardened=1 ;; esac
if command -v lintian >/dev/null 2>&1; then
  lintian -I "$deb" "$origins_deb" >"$work/lintian.log" 2>&1 || true
  cat "$work/lintian.log"
  if grep -qE '^[EW]: ' "$work/lintian.log"; then fail "lintian has errors or warnings"; fi
  if [ $hardened = 1 ] && grep -qE '^I: .* hardening-' "$work/lintian.log"; then
    fail "the $build_type binary lacks hardening"
  fi
else
  echo "no lintian here: the package is not checked against Debian's policy"
fi
if [ $hardened = 1 ]; then
  # Whole outputs, not pipes: grep -q ending early would fail readelf under pipefail.
  for program in "$root/bin/shellwatch" "$origins_root/libexec/shellwatch/shellwatch-origins" "$reader"; do
    dynamic="$(readelf -d "$program")"
    headers="$(readelf -hlW "$program")"
    symbols="$(readelf --dyn-syms -W "$program")"
    grep -q 'BIND_NOW\|FLAGS_1.* NOW' <<<"$dynamic" || fail "$program: not bound now"
    grep -q GNU_RELRO <<<"$headers" || fail "$program: no read-only relocations"
    grep -q 'Type:.*DYN' <<<"$headers" || fail "$program: not position independent"
    grep -q ' __stack_chk_fail@' <<<"$symbols" || fail "$program: no stack protector"
  done
  # The drive reader has nothing to fortify (see its lintian override).
  for program in "$root/bin/shellwatch" "$origins_root/libexec/shellwatch/shellwatch-origins"; do
    grep -q ' __[a-z]*_chk@' <<<"$(readelf --dyn-syms -W "$program")" ||
      fail "$program: no fortified calls"
  done
fi

out="$("$root/bin/shellwatch" --version)"
[ "$out" = "shellwatch $version" ] || fail "--version said: $out"

# Installed, the program's folder takes no file: read-only here, in a user and
# mount namespace of the test's own (root writes anywhere else). It must start,
# watch and close cleanly there (92: it ended by itself, 93: it never watched);
# where its export then goes is proven by the core's and the file services' tests.
if unshare -rm true 2>/dev/null; then
  mkdir -p "$work/home"
  HOME="$work/home" QT_QPA_PLATFORM=offscreen LC_ALL=C unshare -rm sh -c '
    mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" || exit 90
    touch "$1/probe" 2>/dev/null && exit 91
    "$1/shellwatch" & pid=$!
    # Watching once one of its inotify instances holds a watch (at most 30 s).
    i=0
    until grep -qs "^inotify wd:" /proc/$pid/fdinfo/*; do
      kill -0 $pid 2>/dev/null || exit 92
      i=$((i + 1))
      [ $i -gt 600 ] && exit 93
      sleep 0.05
    done
    kill -TERM $pid
    wait $pid' sh "$root/bin" || fail "run from a read-only folder: status $?"
else
  echo "no user and mount namespace here: the read-only start is not tried"
fi
echo "packages ok: $(basename "$deb") $(basename "$origins_deb")"
