# Bash completion for synthplay: subcommands, their options, and files where a file is asked for.
_synthplay() {
    local cur prev command i
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    command=
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
            play|render|info|compile|decompile|presets) command=${COMP_WORDS[i]}; break ;;
        esac
    done

    # Values of options.
    case $prev in
        -o|--output|--spectrogram|--waveform)
            COMPREPLY=($(compgen -f -- "$cur")); compopt -o filenames 2>/dev/null; return ;;
        --stems|-I|--samples)
            COMPREPLY=($(compgen -d -- "$cur")); compopt -o filenames 2>/dev/null; return ;;
        --format)
            COMPREPLY=($(compgen -W "wav flac aiff caf w64 rf64 au ogg opus mp3" -- "$cur")); return ;;
        --device)
            local IFS=$'\n'
            COMPREPLY=($(compgen -W "$(synthplay play --list-devices 2>/dev/null)" -- "$cur")); return ;;
        --block|--frames|--seconds|--start|--channel|--gain|--latency|--threads)
            return ;;
    esac

    local options
    case $command in
        "") options="play render info compile decompile presets -h --help --version" ;;
        play) options="-I --samples --watch --loop --start --device --latency --list-devices --stats -h --help" ;;
        render) options="-o --output --format --block --frames --seconds --start --channel --gain --stems
                         --spectrogram --waveform --float --threads -I --samples -q --quiet -h --help" ;;
        info) options="-I --samples --params -h --help" ;;
        decompile) options="-h --help" ;;
        presets)
            if [[ $cur != -* ]]; then
                COMPREPLY=($(compgen -W "FmSynth AnalogSynth Sampler Distortion Equalizer Crusher" -- "$cur")); return
            fi
            options="-h --help" ;;
        compile) options="-o --output -I --samples --strict --no-metadata -h --help" ;;
    esac
    if [[ $cur == -* || -z $command ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        [[ -n $command || $cur == -* ]] && return
    fi
    COMPREPLY+=($(compgen -f -- "$cur"))
    compopt -o filenames 2>/dev/null
}
complete -F _synthplay synthplay
