# bash completion for arcsplit, arcmerge and arclist: .pac archives for the
# archive arguments, folders for the folder arguments, and for arcmerge's
# file list the files inside the folder already typed. Installed once per
# program in bash-completion's completions folder.

_arctools() {
    local cur="${COMP_WORDS[COMP_CWORD]}" program="${1##*/}" IFS=$'\n'
    COMPREPLY=()
    if [[ $COMP_CWORD -eq 1 && $cur == -* ]]; then
        COMPREPLY=($(compgen -W $'--help\n--version' -- "$cur"))
        return
    fi
    compopt -o filenames 2>/dev/null
    case "$program:$COMP_CWORD" in
    arcsplit:1 | arclist:1 | arcmerge:3)
        # Archives, and the folders that may hold them.
        COMPREPLY=($(compgen -f -X '!*.pac' -- "$cur") $(compgen -d -- "$cur"))
        ;;
    arcsplit:2 | arcmerge:1)
        COMPREPLY=($(compgen -d -- "$cur"))
        ;;
    arcmerge:2)
        # The list's name is read inside the input folder (a path prefix).
        local folder="${COMP_WORDS[1]}" path
        for path in $(compgen -f -- "$folder$cur"); do
            COMPREPLY+=("${path#"$folder"}")
        done
        compopt +o filenames 2>/dev/null
        ;;
    esac
}
complete -F _arctools arcsplit arcmerge arclist
