#!/usr/bin/env bash
# End-to-end conversion benchmarks: vellumex-cli convert next to img2pdf, ImageMagick and libtiff
# on scanned-document pages and camera photos. See bench/convert/README.md.
#   bench/convert/run.sh [build-dir]
# Environment:
#   VX_BENCH_WORK  where workloads and outputs go (default bench/results/convert, git-ignored)
#   VX_BENCH_REPS  alternating repetitions of every command (default 3)
#   VX_BENCH_ONLY  space-separated groups to run (default: "bilevel im5 photos memory")
# Every command is run under /usr/bin/time; the commands of one group run one after the other in a
# rotating order, REPS times, so that the load of the shared machine falls on all of them alike.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(cd "$root" && realpath -m "${1:-build}")
work=$(realpath -m "${VX_BENCH_WORK:-$root/bench/results/convert}")
reps=${VX_BENCH_REPS:-3}
only=${VX_BENCH_ONLY:-bilevel im5 photos memory}
cli="$build/app/cli/vellumex-cli"
im=/usr/bin/convert-im6.q16 # /usr/local/bin/convert may be a wrapper: call the real one
im_policy=/etc/ImageMagick-6/policy.xml

# ImageMagick reads every policy.xml on its path and the last rule that matches wins, so a private
# MAGICK_CONFIGURE_PATH cannot lift the shipped "none" rights for PDF and PS. Instead the whole run
# happens in a private mount namespace with a relaxed copy bind-mounted over the shipped policy;
# the system's file is never touched.
if [ -z "${VX_BENCH_IN_NS:-}" ]; then
    mkdir -p "$work/im-policy"
    if [ -r "$im_policy" ]; then
        # PDF/PS rights "read|write"; pixel-cache disk limit 16GiB (the shipped 1GiB cannot hold
        # 100 A4 300-dpi pages); every other limit stays as shipped.
        sed -E 's/(rights=")none(" pattern="(PS|PS2|PS3|EPS|PDF)")/\1read|write\2/;
                s/(name="disk" value=")[^"]*/\116GiB/' "$im_policy" > "$work/im-policy/policy.xml"
    fi
    ns=(unshare -m --propagation private)
    [ "$(id -u)" -ne 0 ] && ns=(unshare -r -m --propagation private)
    if "${ns[@]}" true 2>/dev/null; then
        VX_BENCH_IN_NS=1 exec "${ns[@]}" -- bash "${BASH_SOURCE[0]}" "$@"
    fi
    echo "note: no private mount namespace (unshare failed): ImageMagick runs are skipped" >&2
    export VX_BENCH_IN_NS=none
fi
have_im=0
if [ "$VX_BENCH_IN_NS" = 1 ] && [ -x "$im" ] && [ -s "$work/im-policy/policy.xml" ] &&
    mount --bind "$work/im-policy/policy.xml" "$im_policy" 2>/dev/null; then
    have_im=1
fi

for tool in gs img2pdf tiffcp tiff2pdf tiff2ps djpeg cjpeg python3 dpkg-deb apt-get; do
    command -v "$tool" > /dev/null || {
        echo "run.sh: $tool is missing: run scripts/setup.sh bench" >&2
        exit 2
    }
done
[ -x /usr/bin/time ] || {
    echo "run.sh: /usr/bin/time is missing: run scripts/setup.sh bench" >&2
    exit 2
}
have_cli=0
if [ -x "$cli" ] && "$cli" --help 2> /dev/null | grep -qE '^ +convert '; then
    have_cli=1
else
    echo "note: $cli has no convert command: only the peers are measured" >&2
fi

# ---------------------------------------------------------------------------------------------
# Workloads (made once, kept in $work)
# ---------------------------------------------------------------------------------------------
render() { # device out-pattern first last
    gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE="$1" -r300 -sPAPERSIZE=a4 -dFIXEDMEDIA \
        -dPDFFitPage -dFirstPage="$3" -dLastPage="$4" -o "$2" "$work/manual.pdf"
}

make_bilevel() {
    [ -s "$work/bilevel/page-100.bmp" ] && [ -s "$work/bilevel-raw/page-100.tif" ] &&
        [ -s "$work/bilevel-g4-all.tif" ] && return
    echo "making workload: 100 A4 300-dpi bilevel pages of the valgrind manual" >&2
    mkdir -p "$work/bilevel" "$work/bilevel-g4" "$work/bilevel-raw"
    gzip -dc /usr/share/doc/valgrind/valgrind_manual.pdf.gz > "$work/manual.pdf"
    render bmpmono "$work/bilevel/page-%03d.bmp" 1 100
    render tiffg4 "$work/bilevel-g4/page-%03d.tif" 1 100
    # Uncompressed single-strip copies: the input of libtiff's own G4 encoder.
    for f in "$work"/bilevel-g4/page-*.tif; do
        tiffcp -c none -r 100000 "$f" "$work/bilevel-raw/$(basename "$f")"
    done
    # All pages in one G4 TIFF: the input of tiff2pdf and tiff2ps.
    tiffcp -c g4 "$work"/bilevel-g4/page-*.tif "$work/bilevel-g4-all.tif"
    # The same renderer made both sets; check that they hold the same pixels.
    if [ "$have_im" = 1 ]; then
        diff=$(/usr/bin/compare-im6.q16 -metric AE "$work/bilevel/page-050.bmp" \
            "$work/bilevel-g4/page-050.tif" null: 2>&1 || true)
        [ "$diff" = 0 ] || echo "warning: BMP and G4 TIFF of page 50 differ in $diff pixels" >&2
    fi
}

# Thirty JPEGs: camera photos of two Debian wallpaper packages, fetched without installing them.
make_photos() {
    [ -s "$work/photos/photo-30.jpg" ] && return
    echo "making workload: 30 colour JPEG photos from Debian wallpaper packages" >&2
    local debs="$work/debs"
    mkdir -p "$debs/x" "$work/photos"
    (cd "$debs" && { ls plasma-workspace-wallpapers_*.deb mate-backgrounds_*.deb > /dev/null 2>&1 ||
        apt-get download plasma-workspace-wallpapers mate-backgrounds; })
    for d in "$debs"/*.deb; do dpkg-deb -x "$d" "$debs/x"; done
    local wp="$debs/x/usr/share/wallpapers" mate="$debs/x/usr/share/backgrounds/mate" list=()
    # The photographs among the Plasma wallpapers (the others are renderings), 2560x1600.
    for n in Autumn BytheWater ColdRipple ColorfulCups DarkestHour EveningGlow FallenLeaf Grey \
        Kite OneStandsOut Path summer_1am; do
        list+=("$wp/$n/contents/images/2560x1600.jpg")
    done
    list+=("$mate"/nature/*.jpg) # 12 photos, 1280x1024 to 2560x1920
    # One photo at three sizes up to 18 megapixels, and three at 4:3 1600x1200.
    list+=("$mate/abstract/Elephants.jpg" "$mate/abstract/Elephants_3840x2160.jpg"
        "$mate/abstract/Elephants_5640x3172.jpg")
    for n in Autumn Kite Path; do list+=("$wp/$n/contents/images/1600x1200.jpg"); done
    [ ${#list[@]} -eq 30 ] || {
        echo "run.sh: expected 30 photos, found ${#list[@]}" >&2
        exit 1
    }
    local i=0
    for f in "${list[@]}"; do
        i=$((i + 1))
        cp "$f" "$work/photos/photo-$(printf %02d $i).jpg"
    done
}

# ---------------------------------------------------------------------------------------------
# Measurement
# ---------------------------------------------------------------------------------------------
results="$work/results.tsv"
out="$work/out"

# measure GROUP NAME OUTPUT CMD...: one timed run; appends group, name, wall s, user s, sys s,
# peak RSS KiB and output bytes.
measure() {
    local group=$1 name=$2 output=$3
    shift 3
    rm -rf "$out" && mkdir -p "$out"
    local t="$work/time.txt"
    if ! /usr/bin/time -f "%e %U %S %M" -o "$t" "$@" > "$work/cmd.log" 2>&1; then
        echo "FAILED: $name: $*" >&2
        tail -5 "$work/cmd.log" >&2
        return 0
    fi
    local bytes=0
    [ -n "$output" ] && bytes=$(du -cb $output 2>/dev/null | tail -1 | cut -f1)
    printf '%s\t%s\t%s\t%s\n' "$group" "$name" "$(tr ' ' '\t' < "$t")" "$bytes" >> "$results"
}

# run_group GROUP [nowarmup]: runs the commands registered with add REPS times, rotating the order
# each round, after one untimed warm-up round unless told otherwise (the groups that reuse pages an
# earlier group read skip it: their inputs are in the page cache already).
declare -a names outputs commands
add() { # NAME OUTPUT-GLOB COMMAND-STRING
    names+=("$1")
    outputs+=("$2")
    commands+=("$3")
}
run_group() {
    local group=$1 n=${#names[@]} r i k first=0
    [ "${2:-}" = nowarmup ] && first=1
    echo "== $group: ${n} commands x $reps rounds" >&2
    for ((r = first; r <= reps; r++)); do
        for ((i = 0; i < n; i++)); do
            # Round 1 keeps the order the commands were added in (the table's order).
            k=$(((i + (r > 0 ? r - 1 : 0)) % n))
            if [ $r -eq 0 ]; then
                measure warmup "${names[k]}" "${outputs[k]}" bash -c "${commands[k]}"
            else
                measure "$group" "${names[k]}" "${outputs[k]}" bash -c "${commands[k]}"
            fi
        done
        printf '   round %d/%d done %s\n' "$r" "$reps" "$(date +%T)" >&2
    done
    names=()
    outputs=()
    commands=()
}

mkdir -p "$work"
: > "$results"
cd "$work"
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg), $(date)" > "$work/env.txt"

if [[ " $only " == *" bilevel "* || " $only " == *" memory "* || " $only " == *" im5 "* ]]; then
    make_bilevel
fi
[[ " $only " == *" photos "* ]] && make_photos

B=(bilevel/page-*.bmp)
G4=(bilevel-g4/page-*.tif)
RAW=(bilevel-raw/page-*.tif)
P=(photos/photo-*.jpg)

# 1. 100 bilevel pages: PDF G4 and PostScript G4.
if [[ " $only " == *" bilevel "* ]]; then
    add "cat BMPs >/dev/null (read input)" "" "cat ${B[*]} > /dev/null"
    add "tiffcp -c g4 (libtiff encode, uncompressed TIFF in)" "out/*" \
        "tiffcp -c g4 ${RAW[*]} out/lib.tif"
    add "img2pdf G4 TIFFs -> PDF (passthrough)" "out/*" \
        "img2pdf --pagesize A4 -o out/img2pdf.pdf ${G4[*]}"
    add "tiff2pdf one G4 TIFF -> PDF (passthrough)" "out/*" \
        "tiff2pdf -p A4 -F -o out/t2p.pdf bilevel-g4-all.tif"
    add "tiff2ps -2 one G4 TIFF -> PS" "out/*" \
        "tiff2ps -2 -a -h 11.69 -w 8.27 bilevel-g4-all.tif > out/t2ps.ps"
    if [ "$have_cli" = 1 ]; then
        add "vellumex-cli BMPs -> PDF G4" "out/*" \
            "$cli convert -q --page-size A4 --compression g4 ${B[*]} -o out/vx.pdf"
        add "vellumex-cli BMPs -> PS G4" "out/*" \
            "$cli convert -q --format ps --page-size A4 --compression g4 ${B[*]} -o out/vx.ps"
        add "vellumex-cli G4 TIFFs -> PDF auto (passthrough)" "out/*" \
            "$cli convert -q --page-size A4 ${G4[*]} -o out/vx-pass.pdf"
        add "vellumex-cli one G4 TIFF -> PDF auto (passthrough)" "out/*" \
            "$cli convert -q --page-size A4 bilevel-g4-all.tif -o out/vx-pass1.pdf"
    fi
    run_group bilevel
fi

# 1b. ImageMagick keeps every page of a run in its pixel cache (8 bytes a pixel, 70 MB an A4
# page; past the shipped 256MiB memory limit it is a disk file): one page takes it seconds of CPU,
# so it runs on the first 5 pages only, next to the others on the same 5.
if [[ " $only " == *" im5 "* ]]; then
    B5=("${B[@]:0:5}")
    G5=("${G4[@]:0:5}")
    add "img2pdf 5 G4 TIFFs -> PDF (passthrough)" "out/*" \
        "img2pdf --pagesize A4 -o out/img2pdf.pdf ${G5[*]}"
    if [ "$have_im" = 1 ]; then
        add "ImageMagick 5 BMPs -> PDF G4" "out/*" \
            "$im ${B5[*]} -density 300 -compress Group4 out/im.pdf"
        add "ImageMagick 5 BMPs -> PS2 G4" "out/*" \
            "$im ${B5[*]} -density 300 -compress Group4 ps2:out/im.ps"
    fi
    if [ "$have_cli" = 1 ]; then
        add "vellumex-cli 5 BMPs -> PDF G4" "out/*" \
            "$cli convert -q --page-size A4 --compression g4 ${B5[*]} -o out/vx.pdf"
        add "vellumex-cli 5 BMPs -> PS G4" "out/*" \
            "$cli convert -q --format ps --page-size A4 --compression g4 ${B5[*]} -o out/vx.ps"
    fi
    run_group im5 nowarmup
fi

# 2. 30 photos: PDF with JPEG re-encoded at quality 80.
if [[ " $only " == *" photos "* ]]; then
    add "cat JPEGs >/dev/null (read input)" "" "cat ${P[*]} > /dev/null"
    add "djpeg | cjpeg -quality 80 (libjpeg-turbo)" "out/*" \
        "for f in ${P[*]}; do djpeg \$f | cjpeg -quality 80 > out/\${f##*/}; done"
    add "img2pdf JPEGs -> PDF (passthrough)" "out/*" \
        "img2pdf --pagesize A4 -o out/img2pdf.pdf ${P[*]}"
    if [ "$have_im" = 1 ]; then
        add "ImageMagick JPEGs -> PDF JPEG q80" "out/*" \
            "$im ${P[*]} -compress jpeg -quality 80 out/im.pdf"
    fi
    if [ "$have_cli" = 1 ]; then
        add "vellumex-cli JPEGs -> PDF JPEG q80" "out/*" \
            "$cli convert -q --page-size A4 --compression jpeg --jpeg-quality 80 ${P[*]} -o out/vx.pdf"
        add "vellumex-cli JPEGs -> PDF auto (passthrough)" "out/*" \
            "$cli convert -q --page-size A4 ${P[*]} -o out/vx-auto.pdf"
    fi
    run_group photos
fi

# 3. Memory flatness: 10 and 1,000 pages (the 100 BMPs listed ten times) to PDF G4.
if [[ " $only " == *" memory "* ]]; then
    B1000=()
    for i in 1 2 3 4 5 6 7 8 9 10; do B1000+=("${B[@]}"); done
    G1000=()
    for i in 1 2 3 4 5 6 7 8 9 10; do G1000+=("${G4[@]}"); done
    add "img2pdf 10 G4 TIFFs -> PDF" "out/*" \
        "img2pdf --pagesize A4 -o out/img2pdf.pdf ${G4[*]:0:10}"
    add "img2pdf 1000 G4 TIFFs -> PDF" "out/*" \
        "img2pdf --pagesize A4 -o out/img2pdf.pdf ${G1000[*]}"
    if [ "$have_cli" = 1 ]; then
        add "vellumex-cli 10 BMPs -> PDF G4" "out/*" \
            "$cli convert -q --page-size A4 --compression g4 ${B[*]:0:10} -o out/vx.pdf"
        add "vellumex-cli 1000 BMPs -> PDF G4" "out/*" \
            "$cli convert -q --page-size A4 --compression g4 ${B1000[*]} -o out/vx.pdf"
        add "vellumex-cli 10 G4 TIFFs -> PDF auto (passthrough)" "out/*" \
            "$cli convert -q --page-size A4 ${G4[*]:0:10} -o out/vx.pdf"
        add "vellumex-cli 1000 G4 TIFFs -> PDF auto (passthrough)" "out/*" \
            "$cli convert -q --page-size A4 ${G1000[*]} -o out/vx.pdf"
        if [ -s "$work/photos/photo-30.jpg" ]; then
            P300=()
            for i in 1 2 3 4 5 6 7 8 9 10; do P300+=("${P[@]}"); done
            add "vellumex-cli 3 JPEGs -> PDF auto (passthrough)" "out/*" \
                "$cli convert -q --page-size A4 ${P[*]:0:3} -o out/vx.pdf"
            add "vellumex-cli 300 JPEGs -> PDF auto (passthrough)" "out/*" \
                "$cli convert -q --page-size A4 ${P300[*]} -o out/vx.pdf"
        fi
    fi
    reps_saved=$reps
    reps=$((reps < 3 ? reps : 3))
    run_group memory nowarmup
    reps=$reps_saved
fi

rm -rf "$out"
python3 "$root/bench/convert/summarize.py" "$results" "$work/env.txt"
