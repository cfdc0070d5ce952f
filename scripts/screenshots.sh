#!/usr/bin/env bash
# Saves PNG screenshots of the wizard (the about window, the four pages and the open dialog)
# under an X server of its own, with a CJK font, for checking the look without a screen.
#   scripts/screenshots.sh [build-dir] [output-dir]
set -euo pipefail
build=${1:-build}
out=${2:-$build/screenshots}
program=$build/app/wizard/vellumex
if [ ! -x "$program" ]; then
    echo "screenshots: $program is missing; build the wizard first" >&2
    exit 1
fi
if ! fc-list :lang=zh-cn family | grep -q .; then
    echo "screenshots: no Simplified Chinese font; run scripts/setup.sh desktop" >&2
    exit 1
fi
mkdir -p "$out"
# A fixed home folder keeps the default output names in the pictures the same on every machine.
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
HOME=$home QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" \
    "$program" --screenshot-dir "$out"
rm -rf "$out/open-dialog-sample"
ls "$out"/*.png
