#!/usr/bin/env bash
# JBIG2 against Group 4 on bilevel pages, side by side in one run:
#   bench/jbig2_vs_g4.sh [build-dir] [pages]
# The workload is the valgrind manual rendered at 300 dpi, A4, 1 bit (100 pages by default),
# plus every fax TIFF of the shared corpus. Prints document sizes (ours JBIG2 / ours G4), encode
# CPU per page for our JBIG2, our G4 and libtiff's G4 (each less the same run without coding), and
# poppler's decode CPU of the two documents. The machines are shared: rounds alternate and the
# figures are medians of CPU time (user + system), never wall time.
set -euo pipefail
build=${1:-build}
pages=${2:-100}
rounds=${VX_BENCH_ROUNDS:-3}
corpus=${VX_CORPUS_DIR:-../shared/corpus}
cli="$build/app/cli/vellumex-cli"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

gzip -dc /usr/share/doc/valgrind/valgrind_manual.pdf.gz > "$work/manual.pdf"
mkdir -p "$work/pbm" "$work/tif"
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r300 -sPAPERSIZE=a4 -dFIXEDMEDIA -dPDFFitPage \
    -dFirstPage=1 -dLastPage="$pages" -o "$work/pbm/page-%03d.pbm" "$work/manual.pdf"
for p in "$work"/pbm/*.pbm; do
    b=$(basename "$p" .pbm)
    # libtiff's input: the same page as one uncompressed strip
    convert-im6.q16 "$p" -compress none "$work/tif/$b.tif" 2>/dev/null
done
n=$(ls "$work"/pbm/*.pbm | wc -l)

cpu() {  # CPU seconds (user + system) of a command
    /usr/bin/time -f "%U %S" -o "$work/time.txt" "$@" >/dev/null 2>&1
    awk '{printf "%.3f", $1 + $2}' "$work/time.txt"
}
median() { sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }
tiff_loop() {  # tiffcp over every page with the given coding
    for t in "$work"/tif/*.tif; do tiffcp -c "$1" -r 100000 "$t" "$work/out.tif"; done
}
export -f tiff_loop
export work

declare -A times
for r in $(seq "$rounds"); do
    for kind in jbig2 g4 none; do
        times[$kind]+="$(cpu "$cli" convert -q --compression "$kind" "$work"/pbm/*.pbm -o "$work/$kind.pdf") "
    done
    times[tiff_g4]+="$(cpu bash -c 'tiff_loop g4') "
    times[tiff_none]+="$(cpu bash -c 'tiff_loop none') "
    times[pop_jbig2]+="$(cpu pdftoppm -r 150 -gray "$work/jbig2.pdf" "$work/render") "
    times[pop_g4]+="$(cpu pdftoppm -r 150 -gray "$work/g4.pdf" "$work/render") "
done
rm -f "$work"/render*
med() { tr ' ' '\n' <<<"${times[$1]}" | grep . | median; }
per_page_ms() { awk -v a="$1" -v b="$2" -v n="$n" 'BEGIN {printf "%.1f", (a - b) * 1000 / n}'; }

size() { stat -c %s "$1"; }
# The bytes of a PDF's image streams as stored (pdfimages -all writes them raw: .ccitt, .jb2e).
streams() {
    rm -rf "$work/s" && mkdir -p "$work/s"
    pdfimages -all "$1" "$work/s/i"
    find "$work/s" -type f \( -name '*.ccitt' -o -name '*.jb2e' \) -printf '%s\n' |
        awk '{t += $1} END {print t + 0}'
}
echo "== $n pages of the valgrind manual, 300 dpi A4, $rounds rounds (medians of CPU time) =="
printf "%-34s %12s %14s\n" "document" "file bytes" "image bytes"
printf "%-34s %12s %14s\n" "ours G4" "$(size "$work/g4.pdf")" "$(streams "$work/g4.pdf")"
printf "%-34s %12s %14s\n" "ours JBIG2" "$(size "$work/jbig2.pdf")" "$(streams "$work/jbig2.pdf")"
awk -v j="$(streams "$work/jbig2.pdf")" -v g="$(streams "$work/g4.pdf")" \
    'BEGIN {printf "JBIG2 / G4 image bytes: %.3fx\n", j / g}'
none=$(med none)
printf "encode CPU per page: ours JBIG2 %s ms, ours G4 %s ms, libtiff G4 %s ms\n" \
    "$(per_page_ms "$(med jbig2)" "$none")" "$(per_page_ms "$(med g4)" "$none")" \
    "$(per_page_ms "$(med tiff_g4)" "$(med tiff_none)")"
printf "  (whole runs: jbig2 %s s, g4 %s s, none %s s; tiffcp g4 %s s, none %s s)\n" \
    "$(med jbig2)" "$(med g4)" "$none" "$(med tiff_g4)" "$(med tiff_none)"
printf "poppler decode (pdftoppm -r 150 -gray, whole document): JBIG2 %s s, G4 %s s\n" \
    "$(med pop_jbig2)" "$(med pop_g4)"

# Lossless: every page's JBIG2 stream, as the PDF holds it, decoded by jbig2dec (embedded form)
# must be the source page.
mkdir -p "$work/x"
pdfimages -all "$work/jbig2.pdf" "$work/x/img"
same=0
i=0
for p in "$work"/pbm/*.pbm; do
    e=$(printf "%s/x/img-%03d.jb2e" "$work" "$i")
    i=$((i + 1))
    [ -f "$e" ] || continue
    jbig2dec -q -e -t pbm -o "$work/x/back.pbm" "$e" 2>/dev/null || continue
    python3 - "$p" "$work/x/back.pbm" <<'PY' && same=$((same + 1))
import sys
def pbm(path):
    d = open(path, "rb").read()
    fields, at = [], 2
    while len(fields) < 2:
        while d[at:at + 1].isspace() or d[at:at + 1] == b"#":
            if d[at:at + 1] == b"#":
                at = d.index(b"\n", at)
            at += 1
        end = at
        while d[end:end + 1].isdigit():
            end += 1
        fields.append(int(d[at:end]))
        at = end
    w, h = fields
    stride = (w + 7) // 8
    rows = d[at + 1:at + 1 + stride * h]
    # bits past the width are padding
    mask = 0xFF & (0xFF << ((8 - w % 8) % 8))
    return w, h, [rows[y * stride:(y + 1) * stride - 1] + bytes([rows[(y + 1) * stride - 1] & mask]) for y in range(h)]
sys.exit(0 if pbm(sys.argv[1]) == pbm(sys.argv[2]) else 1)
PY
done
echo "lossless: $same of $n pages decode back to the source through jbig2dec"
echo
echo "== in process: the generic region alone against symbols (bench/jbig2_pages) =="
"$build/bench/jbig2_pages" -r "$rounds" "$work"/pbm/*.pbm

echo
echo "== fax TIFFs of the corpus (first page) =="
printf "%-60s %10s %10s %8s\n" "file (image stream bytes)" "G4" "JBIG2" "ratio"
if [ -d "$corpus/tiff" ]; then
    find "$corpus/tiff" -type f \( -name '*.tif' -o -name '*.tiff' \) | sort | while read -r f; do
        tiffinfo "$f" 2>/dev/null | grep -q "Compression Scheme: CCITT" || continue
        "$cli" convert -q --pages first --compression g4 "$f" -o "$work/f-g4.pdf" 2>/dev/null || continue
        "$cli" convert -q --pages first --compression jbig2 "$f" -o "$work/f-j.pdf" 2>/dev/null || continue
        g=$(streams "$work/f-g4.pdf")
        j=$(streams "$work/f-j.pdf")
        awk -v f="${f#"$corpus"/}" -v g="$g" -v j="$j" \
            'BEGIN {printf "%-60s %10d %10d %7.3fx\n", f, g, j, j / g}'
        convert-im6.q16 "$f[0]" "pbm:$work/fax-$(basename "$f").pbm" 2>/dev/null || true
    done
    echo
    echo "== the same fax pages in process (bench/jbig2_pages) =="
    "$build/bench/jbig2_pages" -r "$rounds" "$work"/fax-*.pbm
fi
