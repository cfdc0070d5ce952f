#!/usr/bin/env bash
# Runs the codec benchmarks next to libtiff's own Group 4 coder on the same 300-dpi A4 page.
#   bench/codecs_vs_libtiff.sh [build-dir]
# libtiff is timed as whole tiffcp processes with hyperfine; "tiffcp -c none" on the same input
# gives the process, file reading and writing cost to subtract from its G4 figures.
set -euo pipefail
build=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

gzip -dc /usr/share/doc/valgrind/valgrind_manual.pdf.gz > "$work/manual.pdf"
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r300 -sPAPERSIZE=a4 -dFIXEDMEDIA -dPDFFitPage \
    -dFirstPage=20 -dLastPage=20 -o "$work/page.pbm" "$work/manual.pdf"
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r300 -sPAPERSIZE=a4 -dFIXEDMEDIA -dPDFFitPage \
    -dFirstPage=20 -dLastPage=20 -o "$work/page.ppm" "$work/manual.pdf"
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=tiffg4 -r300 -sPAPERSIZE=a4 -dFIXEDMEDIA -dPDFFitPage \
    -dFirstPage=20 -dLastPage=20 -o "$work/page-gs-g4.tif" "$work/manual.pdf"
# One strip, uncompressed, as the input of libtiff's encoder.
tiffcp -c none -r 100000 "$work/page-gs-g4.tif" "$work/page.tif"
tiffcp -c g4 -r 100000 "$work/page.tif" "$work/page-g4.tif"

echo "== libtiff (whole tiffcp processes) =="
hyperfine -N --warmup 5 --min-runs 40 --export-markdown "$work/libtiff.md" \
    -n "tiffcp -c g4 (encode)" "tiffcp -c g4 -r 100000 $work/page.tif $work/out-g4.tif" \
    -n "tiffcp -c none (copy, no coding)" "tiffcp -c none -r 100000 $work/page.tif $work/out-none.tif" \
    -n "tiffcp g4 -> none (decode)" "tiffcp -c none -r 100000 $work/page-g4.tif $work/out-dec.tif"
cat "$work/libtiff.md"
ls -l "$work/page-g4.tif" | awk '{print "libtiff G4 file bytes:", $5}'

echo "== ours (in process, Google Benchmark) =="
VX_BENCH_PBM="$work/page.pbm" VX_BENCH_PPM="$work/page.ppm" \
    "$build/bench/codecs_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
