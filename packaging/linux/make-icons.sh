#!/usr/bin/env bash
# Renders shellwatch.svg into the PNG sizes the hicolor theme lists, beside it.
# Run again after changing the SVG; the PNGs are kept in the tree so that a build
# needs no SVG renderer.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
for size in 16 24 32 48; do
  convert -background none -density 384 "$here/shellwatch.svg" -resize "${size}x${size}" \
    -strip "PNG32:$here/shellwatch-$size.png"
done
