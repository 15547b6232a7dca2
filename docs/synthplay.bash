# Bash completion for synthplay: commands, their options, option values, and song files where a song is asked for.

# Files matching any of the glob patterns given, and folders to look inside;
# the patterns are matched in both cases (.txt and .TXT). Appends to COMPREPLY.
_synthplay_files() {
    local cur=$1 pattern upper lower i c
    shift
    local IFS=$'\n'
    for pattern in "$@"; do
        # *.txt -> *.[tT][xX][tT], without extglob.
        upper=${pattern^^} lower=${pattern,,} c=
        for ((i = 0; i < ${#pattern}; i++)); do
            if [[ ${lower:i:1} != "${upper:i:1}" ]]; then c+="[${lower:i:1}${upper:i:1}]"; else c+=${pattern:i:1}; fi
        done
        COMPREPLY+=($(compgen -f -X "!$c" -- "$cur"))
    done
    COMPREPLY+=($(compgen -d -- "$cur"))
    compopt -o filenames 2>/dev/null
}

_synthplay() {
    local cur prev program command i word
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD - 1]}
    program=${COMP_WORDS[0]}
    # --option=value: bash splits it at the =.
    if [[ $cur == = ]]; then
        cur=
    elif [[ $prev == = && COMP_CWORD -ge 2 ]]; then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    fi
    COMPREPLY=()

    # The options that take a value, so that the value is not counted as the song.
    local valued='-I|--samples|-o|--output|--format|--block|--frames|--seconds|--start|--channel|--gain|--rate|--normalize'
    valued+='|--stems|--spectrogram|--waveform|--threads|--device|--latency|--log'

    # The command and how many of its words are not options (the song).
    # A command comes first: after a top-level option only the song may follow.
    local positionals=0 skip= options_before=
    command=
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ $word == = ]]; then
            skip=1  # --option=value: the value follows
        elif [[ -n $skip ]]; then
            skip=
        elif [[ $word == -* ]]; then
            [[ $word != *=* && $word =~ ^($valued)$ ]] && skip=1
            [[ -z $command ]] && options_before=1
        elif [[ -z $command && -z $options_before && $positionals -eq 0 &&
                $word =~ ^(play|render|info|compile|decompile|presets)$ ]]; then
            command=$word
        else
            positionals=$((positionals + 1))
        fi
    done

    # The value of an option.
    case $prev in
        -o|--output|--log)
            if [[ $command == compile ]]; then
                _synthplay_files "$cur" '*.bin'
            else
                local IFS=$'\n'
                COMPREPLY=($(compgen -f -- "$cur"))
                compopt -o filenames 2>/dev/null
            fi
            return ;;
        --spectrogram|--waveform)
            _synthplay_files "$cur" '*.png'; return ;;
        --stems|-I|--samples)
            local IFS=$'\n'
            COMPREPLY=($(compgen -d -- "$cur"))
            compopt -o filenames 2>/dev/null
            return ;;
        --format)
            COMPREPLY=($(compgen -W "wav flac aiff caf w64 rf64 au ogg opus mp3" -- "$cur")); return ;;
        --device)
            # The names as the program lists them, one a line; they may hold spaces.
            local IFS=$'\n'
            COMPREPLY=($(compgen -W "$("$program" play --list-devices 2>/dev/null)" -- "$cur"))
            return ;;
        --block|--frames|--seconds|--start|--channel|--gain|--rate|--normalize|--latency|--threads)
            return ;;
    esac

    local options
    case $command in
        "") options="-I --samples --watch -h --help --version" ;;
        play) options="-I --samples --watch --loop --start --device --latency --list-devices --log --stats -h --help" ;;
        render) options="-o --output --format --block --frames --seconds --start --channel --gain --normalize --rate --stems
                         --spectrogram --waveform --float --threads -I --samples -q --quiet -h --help" ;;
        info) options="-I --samples --params -h --help" ;;
        compile) options="-o --output -I --samples --strict --no-metadata -h --help" ;;
        decompile|presets) options="-h --help" ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi

    # Each command takes at most one word that is not an option.
    ((positionals > 0)) && return
    case $command in
        "")
            [[ -z $options_before ]] && COMPREPLY=($(compgen -W "play render info compile decompile presets" -- "$cur"))
            _synthplay_files "$cur" '*.txt' '*.bin' ;;
        compile)
            _synthplay_files "$cur" '*.txt' ;;
        presets)
            # The device types that have presets: the headings of the program's own list.
            local IFS=$'\n'
            COMPREPLY=($(compgen -W "$("$program" presets 2>/dev/null | grep -E '^[A-Za-z]')" -- "$cur")) ;;
        *)
            _synthplay_files "$cur" '*.txt' '*.bin' ;;
    esac
}
complete -F _synthplay synthplay
