#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a while.
#   scripts/fuzz.sh [seconds per target] [target ...]     (default: 60 s, every target)
# Seeds come from the shared corpus when it is beside the project (copied into the build folder,
# never into the project). Inputs that crash, time out or run out of memory are copied to
# fuzz/crashes/<target>/, where the replay test runs them in every build.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
build=build-fuzz
corpus=${VX_CORPUS_DIR:-../shared/corpus}

bash scripts/setup.sh fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DVX_FUZZ=ON -DVX_WERROR=OFF \
    -DVX_BUILD_WIZARD=OFF -DVX_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    read -r -a targets < "$build/fuzz_targets.txt"
fi
cmake --build "$build" -j 2 --target $(printf 'fuzz_%s ' "${targets[@]}")

# Which corpus folder seeds a target (the codec targets start from nothing).
seed_folder() {
    case "$1" in
        pnm | pam) echo pnm ;;
        jp2 | j2k) echo jp2 ;;
        *) echo "$1" ;;
    esac
}

summary=()
for t in "${targets[@]}"; do
    work="$build/fuzz-work/$t"
    mkdir -p "$work/corpus" "$work/artifacts"
    folder="$corpus/$(seed_folder "$t")"
    if [ -d "$folder" ] && [ -z "$(ls -A "$work/corpus")" ]; then
        find "$folder" -type f -size -1M -exec cp -n {} "$work/corpus/" \; 2>/dev/null || true
    fi
    echo "fuzz: $t for ${seconds} s"
    set +e
    "$build/fuzz/fuzz_$t" "$work/corpus" -max_total_time="$seconds" -timeout=10 \
        -rss_limit_mb=2048 -max_len=1048576 -print_final_stats=1 \
        -artifact_prefix="$work/artifacts/" >"$work/log.txt" 2>&1
    rc=$?
    set -e
    runs=$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$work/log.txt" | grep -oE '[0-9]+$' || echo "?")
    found=0
    for a in "$work"/artifacts/*; do
        [ -f "$a" ] || continue
        mkdir -p "fuzz/crashes/$t"
        cp -n "$a" "fuzz/crashes/$t/"
        found=$((found + 1))
    done
    summary+=("$t: $runs executions, $found findings (exit $rc)")
    if [ $rc -ne 0 ]; then
        tail -n 40 "$work/log.txt"
    fi
done
printf '%s\n' "${summary[@]}"
