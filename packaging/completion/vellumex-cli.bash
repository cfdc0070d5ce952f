# bash completion for vellumex-cli
#
# Subcommands, options and the values of enumerated options are read from the program's own
# --help at completion time, so the completion follows the program as options are added. Image
# arguments complete to folders and to the files of the extensions that read.

_vellumex_cli_image_extensions=(
    tif tiff fax g3n g3f xif gif jpg jpeg jpe jif pcx dcx bmp dib rle ico cur png
    tga targa vda icb vst pix pxm ppm pgm pbm pam wbmp jp2 j2k jpc j2c wmf emf avi
    dng nef cr2 crw raw pef raf x3f bay orf srf mrw dcr
)

# Prints "NAME TYPE" for every entry of the help's SECTION (Options, Positionals, Subcommands):
# each of an option's names on its own line, TYPE being what follows the names (empty for flags).
_vellumex_cli_help_entries() {
    local section=$1
    shift
    "$@" --help 2>/dev/null | awk -v section="$section" '
        /^[A-Z][A-Za-z ]*:$/ { inside = ($0 == section ":"); next }
        !inside || !/^  [^ ]/ { next }
        {
            sub(/^  /, "")
            head = $0
            sub(/   *.*$/, "", head)
            n = split(head, words, " ")
            type = (n > 1) ? words[2] : ""
            count = split(words[1], names, ",")
            for (i = 1; i <= count; i++) print names[i], type
        }'
}

# Adds to COMPREPLY the folders and the files matching the word whose lower-cased extension is
# one of the given ones; "-" (standard input or output) is left to the user.
_vellumex_cli_files() {
    local cur=$1 extensions=" $2 " path extension
    compopt -o filenames 2>/dev/null
    while IFS= read -r path; do
        if [[ -d $path ]]; then
            COMPREPLY+=("$path")
            continue
        fi
        [[ $path == *.* ]] || continue
        extension=${path##*.}
        extension=${extension,,}
        [[ $extensions == *" $extension "* ]] && COMPREPLY+=("$path")
    done < <(compgen -f -- "$cur")
}

_vellumex_cli() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    local program=${COMP_WORDS[0]} command="" word i
    COMPREPLY=()

    # The first word that is not an option names the subcommand.
    for ((i = 1; i < COMP_CWORD; i++)); do
        if [[ ${COMP_WORDS[i]} != -* ]]; then
            command=${COMP_WORDS[i]}
            break
        fi
    done

    if [[ -z $command ]]; then
        if [[ $cur == -* ]]; then
            mapfile -t COMPREPLY < <(compgen -W "$(_vellumex_cli_help_entries Options "$program" |
                cut -d' ' -f1)" -- "$cur")
        else
            mapfile -t COMPREPLY < <(compgen -W "$(_vellumex_cli_help_entries Subcommands \
                "$program" | cut -d' ' -f1)" -- "$cur")
        fi
        return 0
    fi

    local entries name type value_type=""
    entries=$(_vellumex_cli_help_entries Options "$program" "$command")
    # The option before the word takes a value when the help gives it a type.
    while read -r name type; do
        if [[ $name == "$prev" && -n $type ]]; then
            value_type=$type
        fi
    done <<<"$entries"

    if [[ -n $value_type ]]; then
        case $value_type in
            *:\{*\}*)
                # An enumerated option: its values stand in braces after the type (a mapping
                # shows "value->meaning"; the value is what is typed), its default after "=".
                local values=${value_type#*:\{} listed value
                values=${values%%\}*}
                for value in ${values//,/ }; do
                    listed+=" ${value%%->*}"
                done
                mapfile -t COMPREPLY < <(compgen -W "$listed" -- "$cur")
                ;;
            INT* | UINT* | FLOAT* | NUMBER*) ;;
            *)
                case $prev in
                    -o | --output) _vellumex_cli_files "$cur" "pdf ps eps" ;;
                    *file* | *dir*) compopt -o default 2>/dev/null ;;
                    *) ;;  # free text: nothing to offer
                esac
                ;;
        esac
        return 0
    fi

    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$(cut -d' ' -f1 <<<"$entries")" -- "$cur")
        return 0
    fi
    _vellumex_cli_files "$cur" "${_vellumex_cli_image_extensions[*]}"
}

complete -F _vellumex_cli vellumex-cli
