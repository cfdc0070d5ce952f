#!/usr/bin/env bash
# Checks of the files installed beside the programs. Exits 77 (skipped) when the tool a check
# needs is not installed.
#   check_packaging.sh desktop|metainfo|man|completion SOURCE_DIR BINARY_DIR VELLUMEX_CLI
set -uo pipefail
check=$1
source_dir=$(cd "$2" && pwd)
binary_dir=$(cd "$3" && pwd)
cli=$(realpath "$4")

need() {
    if ! command -v "$1" >/dev/null; then
        echo "$1 is not installed: skipped"
        exit 77
    fi
}

fail() {
    echo "FAIL: $*"
    status=1
}
status=0

# Every option name that the program's help (and each subcommand's) lists.
help_options() {
    local sub
    {
        "$cli" --help
        for sub in $("$cli" --help | awk '/^Subcommands:$/ { on = 1; next } /^[^ ]/ { on = 0 }
                                          on && /^  [^ ]/ { print $1 }'); do
            "$cli" "$sub" --help
        done
    } | awk '/^[A-Z][A-Za-z ]*:$/ { on = ($0 == "Options:"); next }
             on && /^  -/ { split($1, names, ","); for (i in names) print names[i] }' | sort -u
}

case $check in
    desktop)
        need desktop-file-validate
        desktop-file-validate "$source_dir/app/wizard/vellumex.desktop" || fail "desktop file"
        ;;

    metainfo)
        need appstreamcli
        appstreamcli validate --no-net --pedantic \
            "$source_dir/packaging/metainfo/org.example.vellumex.metainfo.xml" ||
            fail "metainfo file"
        ;;

    man)
        page="$binary_dir/man/vellumex-cli.1"
        [[ -s $page ]] || fail "$page is missing or empty"
        options=$(help_options)
        [[ $(wc -l <<<"$options") -ge 5 ]] || fail "the help lists too few options: $options"
        # The page spells each option with escaped hyphens, as roff wants.
        for option in $options; do
            grep -qF -- "\\fB${option//-/\\-}\\fR" "$page" || fail "option $option is not in the page"
        done
        for section in NAME SYNOPSIS DESCRIPTION OPTIONS COMMANDS "EXIT STATUS" "SEE ALSO"; do
            grep -q "^\\.SH \"\\?$section" "$page" || fail "section $section is not in the page"
        done
        grep -qF '\fB\-\-lang\fR' "$source_dir/packaging/man/vellumex.1" ||
            fail "vellumex.1 does not describe --lang"
        if command -v groff >/dev/null; then
            for one in "$page" "$source_dir/packaging/man/vellumex.1"; do
                warnings=$(groff -man -Tutf8 -ww -z "$one" 2>&1)
                [[ -z $warnings ]] || fail "groff warns about $(basename "$one"): $warnings"
            done
        fi
        ;;

    completion)
        bash_script="$source_dir/packaging/completion/vellumex-cli.bash"
        zsh_script="$source_dir/packaging/completion/_vellumex-cli"
        bash -n "$bash_script" || fail "bash syntax"
        if command -v zsh >/dev/null; then
            zsh -n "$zsh_script" || fail "zsh syntax"
            # The zsh completion with the completion system's functions standing in as
            # recorders: the subcommands it describes and the option arguments it hands on.
            zsh_result=$(zsh -f -c '
                _call_program() { shift; eval "$@"; }
                _arguments() { print -rl -- "$@"; }
                _describe() { print -rl -- ${(P)4}; }
                words=("$2" convert ""); CURRENT=3; PREFIX=""
                source "$1"
                words=("$2" ""); CURRENT=2
                source "$1"
            ' zsh "$zsh_script" "$cli")
            for wanted in '(-o --output)--output[Output PDF or PostScript file' \
                '--compression[' ':value:(auto rle g3 g4 jbig2 jpeg flate lzw none)' '*:image file:' \
                'convert:Convert images'; do
                grep -qF -- "$wanted" <<<"$zsh_result" || fail "zsh completion lacks $wanted"
            done
        else
            echo "zsh is not installed: its syntax is not checked"
        fi
        # Drive the bash completion as bash does, over a folder of files of several kinds.
        work=$(mktemp -d)
        trap 'rm -rf "$work"' EXIT
        mkdir "$work/scans"
        touch "$work/a.tif" "$work/b.JPG" "$work/c.txt" "$work/d.pdf" "$work/e.jp2"
        result=$(cd "$work" && bash -c '
            source "$1"
            complete_words() {
                COMP_WORDS=("$@")
                COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
                COMPREPLY=()
                _vellumex_cli
                echo "${COMPREPLY[*]}"
            }
            complete_words "$2" ""
            complete_words "$2" convert --comp
            complete_words "$2" convert --format ""
            complete_words "$2" convert -o ""
            complete_words "$2" convert ""
            complete_words "$2" info --
        ' sh "$bash_script" "$cli")
        echo "$result"
        expect() {
            local line=$1 word
            shift
            for word in "$@"; do
                [[ " $line " == *" $word "* ]] || fail "completion '$line' lacks '$word'"
            done
        }
        refuse() {
            local line=$1 word
            shift
            for word in "$@"; do
                [[ " $line " != *" $word "* ]] || fail "completion '$line' offers '$word'"
            done
        }
        mapfile -t lines <<<"$result"
        expect "${lines[0]}" convert info decode
        expect "${lines[1]}" --compression
        expect "${lines[2]}" pdf ps
        expect "${lines[3]}" d.pdf scans
        refuse "${lines[3]}" a.tif c.txt
        expect "${lines[4]}" a.tif b.JPG e.jp2 scans
        refuse "${lines[4]}" c.txt d.pdf
        expect "${lines[5]}" --help
        ;;

    *)
        echo "unknown check $check"
        exit 2
        ;;
esac
exit $status
