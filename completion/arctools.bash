# bash completion for arcsplit, arcmerge and arclist: .pac archives (any
# case of the extension) and folders for the archive arguments, folders for
# the folder arguments (arcsplit's output folder, arcmerge's input folder,
# arclist's optional folder), for arcmerge's file list the files and
# folders inside the input folder already typed, and arcsplit's --parents
# anywhere before a "--" (--help and --version as the first word). Installed once per program
# in bash-completion's completions folder; needs nothing from bash-completion.
#
# The words are read as the shell reads them: backslashes, '...', "..." and
# $'...' quoting, a leading ~ or ~user, and $NAME or ${NAME}; a word with any
# other expansion ($(...), `...`, $1, ${x:-y}, ...) gets no candidates, since
# finding them would mean running it. Names are matched literally (a [ or a *
# in a name is just a character). The candidates go to readline as file
# names, so that it quotes them as bash quotes file names, in the quoting the
# word was begun with, and puts a "/" after a folder.

# Part of _arctools_split: the expansion at $i, from its first character $1
# (or the one after) to the $2 that closes it, nested pairs counted, goes into
# the word as typed, and the word is marked as one not followed.
_arctools_skip() {
    local open=$1 close=$2 depth=0 j=$i ch
    [[ $open == '`' ]] && j=$((i + 1))
    while ((j < n)); do
        ch=${line:j:1}
        if [[ $ch == '\' ]]; then
            ((j += 2))
            continue
        fi
        if [[ $ch == "$close" && ($open == '`' || depth -eq 1) ]]; then
            break
        elif [[ $ch == "$close" ]]; then
            ((depth--))
        elif [[ $ch == "$open" ]]; then
            ((depth++))
        fi
        ((j++))
    done
    raw+=${line:i:j-i+1}
    i=$((j + 1)) plain=0
}

# Splits $1, the command line up to the cursor, into words as the shell would.
# Sets, in the caller's scope: words_value (each word as the shell would pass
# it), words_shown (the same with a leading ~ or ~user and $NAME kept as
# typed), words_plain (0 when a word holds an expansion not followed here),
# word_raw (the last word as typed) and shown_at (the length of the last
# word's shown text at each offset of word_raw that starts a unit: a
# character, an escape, a variable or a tilde prefix).
_arctools_split() {
    local line=$1 n=${#1} i=0 c next state='' name home
    local raw='' value='' shown='' plain=1 inword=0
    words_value=() words_shown=() words_plain=() word_raw='' shown_at=()
    shown_at[0]=0
    while ((i < n)); do
        c=${line:i:1}
        next=${line:i+1:1}
        case $state in
        "'")
            if [[ $c == "'" ]]; then state=''; else value+=$c shown+=$c; fi
            raw+=$c
            ((i++))
            ;;
        "\$'")
            if [[ $c == "'" ]]; then
                state='' raw+=$c
                ((i++))
            elif [[ $c == '\' ]]; then
                # An escape: one letter or sign, \xHH or \NNN.
                local escape=$next
                if [[ $next == x ]]; then
                    [[ ${line:i+2:2} =~ ^[0-9A-Fa-f]{1,2} ]] && escape=x${BASH_REMATCH[0]}
                elif [[ $next == [0-7] ]]; then
                    [[ ${line:i+1:3} =~ ^[0-7]{1,3} ]] && escape=${BASH_REMATCH[0]}
                fi
                if [[ $escape =~ ^(x[0-9A-Fa-f]{1,2}|[0-7]{1,3}|[abefnrtvE\\\'\"?])$ ]]; then
                    local decoded
                    eval "decoded=\$'\\$escape'"
                    value+=$decoded shown+=$decoded
                else
                    value+="\\$escape" shown+="\\$escape"
                fi
                raw+="\\$escape"
                ((i += 1 + ${#escape}))
            else
                value+=$c shown+=$c raw+=$c
                ((i++))
            fi
            ;;
        '"' | '')
            if [[ -z $state && $c == [$' \t\n'] ]]; then
                if ((inword)); then
                    words_value+=("$value") words_shown+=("$shown") words_plain+=("$plain")
                    raw='' value='' shown='' plain=1 inword=0 shown_at=()
                    shown_at[0]=0
                fi
                ((i++))
                continue
            fi
            inword=1
            if [[ $c == '\' ]]; then
                # Outside quotes a backslash escapes any character; inside
                # "..." only $, `, ", \ and a newline. Backslash-newline is a
                # line continuation; a backslash at the cursor escapes the
                # character not yet typed.
                if [[ -z $state || ( -n $next && $'$`"\\\n' == *"$next"* ) ]]; then
                    [[ $next == $'\n' ]] || { value+=$next shown+=$next; }
                    raw+=$c$next
                    ((i += 2))
                else
                    value+=$c shown+=$c raw+=$c
                    ((i++))
                fi
            elif [[ $c == '"' ]]; then
                if [[ -z $state ]]; then state='"'; else state=''; fi
                raw+=$c
                ((i++))
            elif [[ -z $state && $c == "'" ]]; then
                state="'" raw+=$c
                ((i++))
            elif [[ $c == '`' ]]; then
                # A command: not run, kept whole in its word.
                _arctools_skip '`' '`'
            elif [[ $c == '$' ]]; then
                if [[ -z $state && $next == "'" ]]; then
                    state="\$'" raw+=$c$next
                    ((i += 2))
                elif [[ -z $state && $next == '"' ]]; then
                    state='"' raw+=$c$next
                    ((i += 2))
                elif [[ ${line:i+1} =~ ^(\{([A-Za-z_][A-Za-z0-9_]*)\}|([A-Za-z_][A-Za-z0-9_]*)) ]]; then
                    # $NAME or ${NAME}: its value, the name kept as typed.
                    name=${BASH_REMATCH[2]}${BASH_REMATCH[3]}
                    value+=${!name-} shown+=\$${BASH_REMATCH[0]} raw+=\$${BASH_REMATCH[0]}
                    ((i += 1 + ${#BASH_REMATCH[0]}))
                elif [[ $next == '(' ]]; then
                    # $(...) and $((...)): not run, kept whole in its word.
                    _arctools_skip '(' ')'
                elif [[ $next == '{' ]]; then
                    _arctools_skip '{' '}'  # ${...} with more than a name
                elif [[ -n $next && $'0123456789@*#?$!-' == *"$next"* ]]; then
                    # $1, $@, $?...
                    plain=0 raw+=$c$next
                    ((i += 2))
                else
                    value+=$c shown+=$c raw+=$c
                    ((i++))
                fi
            elif [[ -z $state && -z $raw && $c == '~' && ${line:i+1} =~ ^([A-Za-z0-9._-]*)(/|[$' \t\n']|$) ]]; then
                # A tilde prefix: ~ is the home folder, ~user that user's.
                name=${BASH_REMATCH[1]}
                if [[ -z $name ]]; then
                    home=${HOME-}
                else
                    eval "home=~$name"  # name holds only [A-Za-z0-9._-]
                fi
                value+=$home shown+="~$name" raw+="~$name"
                ((i += 1 + ${#name}))
            else
                value+=$c shown+=$c raw+=$c
                ((i++))
            fi
            ;;
        esac
        shown_at[${#raw}]=${#shown}
    done
    # The word under the cursor, empty after a blank.
    words_value+=("$value") words_shown+=("$shown") words_plain+=("$plain")
    word_raw=$raw
}

# Sets found to the entries whose path starts with $1 (a literal prefix: a
# folder part and the start of a name), each as what follows $1. $2 picks
# them: "folders", "archives" (folders, and files whose name ends in .pac in
# any case) or "all". Hidden entries are offered as readline offers them
# (match-hidden-files), and always when the name typed starts with a dot.
# The globbing happens here, with the shell's options set for it and put back
# after: a folder of a hundred thousand files is listed in a moment.
_arctools_list() {
    local prefix=$1 kind=$2 base=${1##*/} saved=:$BASHOPTS: option path
    local -a entries=()
    shopt -s nullglob
    shopt -u failglob nocaseglob dotglob
    shopt -s globskipdots 2>/dev/null
    if [[ $base == .* || $(bind -v 2>/dev/null) != *"match-hidden-files off"* ]]; then
        shopt -s dotglob
    fi
    local GLOBIGNORE=''
    found=()
    # The quoted prefix is matched as it is, [ and * included.
    if [[ $kind == all ]]; then
        entries=("$prefix"*)
    else
        entries=("$prefix"*/)
        entries=("${entries[@]%/}")
        if [[ $kind == archives ]]; then
            for path in "$prefix"*; do
                [[ ${path,,} == *.pac && ! -d $path ]] && entries+=("$path")
            done
        fi
    fi
    for option in nullglob dotglob failglob nocaseglob globskipdots; do
        if [[ $saved == *:$option:* ]]; then
            shopt -s "$option"
        else
            shopt -u "$option" 2>/dev/null  # globskipdots: bash 5.2 on
        fi
    done
    if [[ $base == .* ]]; then
        for path in "${entries[@]}"; do
            [[ ${path##*/} == . || ${path##*/} == .. ]] || found+=("${path:${#prefix}}")
        done
    else
        found=("${entries[@]#"$prefix"}")
    fi
}

_arctools() {
    local program=${1##*/} text=$2
    local -a words_value words_shown words_plain shown_at found
    local word_raw
    COMPREPLY=()
    _arctools_split "${COMP_LINE:0:COMP_POINT}"
    local cword=$((${#words_value[@]} - 1))
    local cur=${words_value[cword]} shown=${words_shown[cword]}
    ((words_plain[cword])) || return 0
    # Readline replaces only its own part of the word ($2), which starts
    # after an opening quote or a ":" or "=": the candidates start there too.
    local skip=${shown_at[${#word_raw} - ${#text}]-}
    [[ -n $skip ]] || return 0

    # The operand under the cursor: arcsplit's -p and --parents stand
    # anywhere before a "--", which ends the options and is no operand.
    local operand=0 k ended=0
    for ((k = 1; k < cword; k++)); do
        if [[ $program == arcsplit && $ended -eq 0 ]]; then
            case ${words_value[k]} in
            --) ended=1 && continue ;;
            -p | --parents) continue ;;
            esac
        fi
        ((operand++))
    done
    ((operand++))
    if [[ $cur == -* && $ended -eq 0 ]]; then
        local option options=()
        [[ $program == arcsplit ]] && options+=(--parents)
        ((cword == 1)) && options+=(--help --version)
        for option in "${options[@]}"; do
            [[ $option == "$cur"* ]] && COMPREPLY+=("${option:skip}")
        done
        # Past the first word, a name may begin with a dash too.
        ((${#COMPREPLY[@]} || cword == 1)) && return 0
    fi
    local kind prefix='' folder
    case "$program:$operand" in
    arcsplit:1 | arclist:1 | arcmerge:3) kind=archives ;;
    arcsplit:2 | arclist:2 | arcmerge:1) kind=folders ;;
    arcmerge:2)
        # The list's name is read inside the input folder: a folder named
        # without a "/" at its end is taken as that folder, any other
        # argument is a path prefix.
        ((words_plain[1])) || return 0
        folder=${words_value[1]}
        [[ -n $folder && $folder != */ && -d $folder ]] && folder+=/
        kind=all prefix=$folder
        ;;
    *) return 0 ;;
    esac
    _arctools_list "$prefix$cur" "$kind"
    if ((skip == 0)); then
        COMPREPLY=("${found[@]/#/"$shown"}")
    else
        local rest
        for rest in "${found[@]}"; do
            rest=$shown$rest
            COMPREPLY+=("${rest:skip}")
        done
    fi
    compopt -o filenames 2>/dev/null
    # Readline puts the "/" after a single folder itself (and the closing
    # quote before it) when the candidate names the folder from here. A
    # folder inside the input folder, or named by the end of the word only,
    # gets its "/" here, and no space after it: the word goes on inside it.
    # (With several candidates the "/" changes nothing that readline puts in.)
    if [[ ${#found[@]} -eq 1 && (-n $prefix || $skip -gt 0) && -d $prefix$cur${found[0]} ]]; then
        COMPREPLY[0]+=/
        compopt -o nospace 2>/dev/null
    fi
    return 0
}
complete -F _arctools arcsplit arcmerge arclist
