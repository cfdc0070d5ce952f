#!/usr/bin/env bash
# The main job: converts the bundled sample images into one PDF and one PostScript file.
set -euo pipefail
build=${1:-build}
cli="$build/app/cli/vellumex-cli"
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$root/out"
samples=("$root/samples/scan-page.bmp" "$root/samples/photo.jpg" "$root/samples/chart.bmp"
         "$root/samples/logo-alpha.bmp")

"$cli" --version
"$cli" convert "${samples[@]}" --compression jpeg --bmp-alpha --title "Vellumex demo" -o "$root/out/demo.pdf"
"$cli" convert "${samples[@]}" --compression jpeg --bmp-alpha --title "Vellumex demo" -o "$root/out/demo.ps"
echo "Wrote $root/out/demo.pdf and $root/out/demo.ps (4 pages each: a scanned page, a photo,"
echo "a palette chart and a logo with transparency)."
