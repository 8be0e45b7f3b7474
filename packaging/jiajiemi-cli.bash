# SPDX-License-Identifier: MIT
# bash completion for jiajiemi-cli: its commands, its options, and file names for the
# operands and for --password-file, --new-password-file and --files-from (folders for
# --out-dir).
# bash-completion loads it, and its helpers do the word splitting and the file names.

_jiajiemi_cli() {
    local cur prev words cword split
    _init_completion -s || return

    # The command is the first word that is neither an option nor an option's value;
    # options may come anywhere, before it too. After "--" every word is an operand.
    # --in-place or --out-dir make any number of operands (many files).
    local command= operands=0 ended= many= i
    for ((i = 1; i < cword; i++)); do
        if [[ -z $ended ]]; then
            case ${words[i]} in
                --) ended=1; continue ;;
                --password-file | --new-password-file | --files-from | --jobs) ((++i)); continue ;;
                --out-dir) many=1; ((++i)); continue ;;
                --in-place) many=1; continue ;;
                -?*) continue ;;
            esac
        fi
        if [[ -z $command ]]; then command=${words[i]}; else ((++operands)); fi
    done

    # --password-file FILE, --out-dir DIR, --jobs N, and their =VALUE forms
    if [[ -z $ended ]]; then
        case $prev in
            --password-file | --new-password-file | --files-from) _filedir; return ;;
            --out-dir) _filedir -d; return ;;
            --jobs) return ;;
        esac
        $split && return
    fi

    local options needed
    case $command in
        '')
            if [[ -z $ended && $cur == -* ]]; then
                mapfile -t COMPREPLY < <(compgen -W '--force --password-file --new-password-file --in-place --out-dir --recursive --jobs --files-from --help --version' -- "$cur")
            else
                mapfile -t COMPREPLY < <(compgen -W 'encrypt decrypt verify rekey' -- "$cur")
            fi
            return
            ;;
        encrypt | decrypt)
            options='--force --password-file --in-place --out-dir --recursive --jobs --files-from --help' needed=2
            [[ -n $many ]] && needed=1000000
            ;;
        verify) options='--password-file --recursive --jobs --files-from --help' needed=1000000 ;;
        rekey) options='--password-file --new-password-file --recursive --jobs --files-from --help' needed=1000000 ;;
        *) return ;;  # not a command: nothing would be accepted after it
    esac
    # The operands are files; once they are all there, only options are left.
    if [[ -n $ended ]]; then
        ((operands < needed)) && _filedir
    elif [[ $cur == -* ]] || ((operands >= needed)); then
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
    else
        _filedir
    fi
} &&
    complete -F _jiajiemi_cli jiajiemi-cli
