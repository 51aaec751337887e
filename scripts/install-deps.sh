#!/usr/bin/env bash
# Installs what building, running and testing need on Debian 12. Skips apt when
# everything is already there, so repeated runs stay quick.
set -euo pipefail

packages=(
  cmake ninja-build g++ make pkg-config
  googletest libgtest-dev libbenchmark-dev
  qt6-base-dev libxcb1-dev libglib2.0-dev libzstd-dev liblz4-dev libsystemd-dev fonts-noto-cjk
  xvfb xauth openbox x11-utils xdotool imagemagick inotify-tools locales
  g++-mingw-w64-x86-64 libz-mingw-w64-dev wine wine64
  dpkg-dev desktop-file-utils file unzip lintian
  e2fsprogs mount
  weston qt6-wayland python3-pyatspi at-spi2-core dbus
  gvfs gvfs-fuse gvfs-backends
  systemd systemd-journal-remote
  auditd fatrace init-system-helpers
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
fi

# The time text is checked under a Chinese locale too.
if ! locale -a 2>/dev/null | grep -qix 'zh_CN.utf8'; then
  $sudo localedef -i zh_CN -f UTF-8 zh_CN.UTF-8
fi
