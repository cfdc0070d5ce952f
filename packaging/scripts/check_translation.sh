#!/usr/bin/env bash
# Checks that a translation file holds exactly the texts the sources mark for translation, each
# one translated: lupdate is run over the sources into a copy of the file, which must come out
# unchanged and without unfinished entries.
#   check_translation.sh SOURCE_DIR TS_FILE      (LUPDATE names lupdate; exits 77 without it)
set -euo pipefail
source_dir=$1
ts_file=$2
lupdate=${LUPDATE:-$(command -v lupdate || true)}
if [[ -z $lupdate || ! -x $lupdate ]]; then
    echo "lupdate not found: skipped"
    exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$ts_file" "$work/check.ts"
mapfile -t sources < <(find "$source_dir" -maxdepth 1 \( -name '*.cpp' -o -name '*.h' \) \
    ! -name '*_test.cpp' | sort)
language=$(sed -n 's/.*<TS [^>]* language="\([^"]*\)".*/\1/p' "$ts_file")
"$lupdate" -silent -no-obsolete -locations none -source-language zh_CN \
    -target-language "$language" "${sources[@]}" -ts "$work/check.ts"

status=0
if grep -q 'type="unfinished"' "$work/check.ts"; then
    echo "texts without a translation in $(basename "$ts_file"):"
    grep -B2 'type="unfinished"' "$work/check.ts" | sed -n 's/.*<source>\(.*\)<\/source>.*/  \1/p'
    status=1
fi
if ! diff -u "$ts_file" "$work/check.ts"; then
    echo "$(basename "$ts_file") does not match the sources; update it with lupdate"
    status=1
fi
exit $status
