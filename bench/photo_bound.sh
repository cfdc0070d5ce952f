#!/usr/bin/env bash
# The photo path next to its lower bound, side by side in one run: vellumex-cli making a PDF of
# JPEG pages at quality 80 from 30 photos, the JPEG library alone decoding and encoding the same
# photos in one process (bench/jpeg_bound: row by row, same quality, baseline, same subsampling,
# optimised tables as the command line writes them), and djpeg | cjpeg as processes.
#   bench/photo_bound.sh [build-dir]
# Uses the photos bench/convert/run.sh made (VX_BENCH_WORK, default bench/results/convert);
# VX_BENCH_REPS rounds (default 5) in rotating order; prints medians of user+system CPU, wall
# and peak RSS, and the CPU ratio of each row to the in-process bound.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "$root" && realpath -m "${1:-build}")
work=$(realpath -m "${VX_BENCH_WORK:-$root/bench/results/convert}")
reps=${VX_BENCH_REPS:-5}
photos=("$work"/photos/photo-*.jpg)
[ ${#photos[@]} -eq 30 ] || {
    echo "photo_bound.sh: run bench/convert/run.sh once to make the 30 photos" >&2
    exit 2
}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
names=("jpeg_bound (libjpeg-turbo in process, q80 baseline optimised)"
    "djpeg | cjpeg -quality 80 -optimize (processes)"
    "vellumex-cli JPEGs -> PDF JPEG q80")
commands=("$build/bench/jpeg_bound --quality 80 $out ${photos[*]}"
    "for f in ${photos[*]}; do djpeg \$f | cjpeg -quality 80 -optimize > $out/\${f##*/}; done"
    "$build/app/cli/vellumex-cli convert -q --page-size A4 --compression jpeg --jpeg-quality 80 ${photos[*]} -o $out/vx.pdf")
results=$(mktemp)
n=${#names[@]}
for ((r = 0; r <= reps; r++)); do
    for ((i = 0; i < n; i++)); do
        k=$(((i + r) % n))
        /usr/bin/time -f "%e %U %S %M" -o "$out/t" bash -c "${commands[k]}" > /dev/null
        [ $r -gt 0 ] && printf '%s\t%s\n' "$k" "$(cat "$out/t")" >> "$results"
    done
done
python3 - "$results" "${names[@]}" << 'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    k, t = line.rstrip("\n").split("\t")
    wall, user, sys_, rss = map(float, t.split())
    rows.setdefault(int(k), []).append((wall, user + sys_, rss))
names = sys.argv[2:]
bound = statistics.median(c for _, c, _ in rows[0])
print(f"{'command':70} {'cpu s':>7} {'wall s':>7} {'peak MiB':>9} {'cpu/bound':>9}")
for k, name in enumerate(names):
    cpu = statistics.median(c for _, c, _ in rows[k])
    wall = statistics.median(w for w, _, _ in rows[k])
    rss = max(m for _, _, m in rows[k]) / 1024
    print(f"{name:70} {cpu:7.2f} {wall:7.2f} {rss:9.1f} {cpu / bound:9.2f}")
PY
rm -f "$results"
