#!/usr/bin/env bash
# The bash completion, driven in bash: a table of command lines and what each
# must and must not offer, then every command and option the program's own
# help lists, so that the two cannot drift apart.
# Usage: completion_test.sh SYNTHPLAY COMPLETION_SCRIPT
set -u
program=$(realpath "$1")
script=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A folder of the kinds of files the completion tells apart.
cd "$work"
mkdir samples stems 'my songs'
touch song.txt song.bin LOUD.TXT notes.md picture.png 'my songs/a b.txt'
# The program as the completion calls it: the real one, except that the
# audio outputs are made up, one with a space in its name.
cat > synthplay <<EOF
#!/usr/bin/env bash
if [[ "\$*" == "play --list-devices" ]]; then printf 'Built-in Audio\nUSB Headset\n'; exit 0; fi
exec "$program" "\$@"
EOF
chmod +x synthplay

source "$script"
compopt() { :; }  # only allowed inside a real completion

# Completes the words given, the last one being the word under the cursor.
complete_words() {
    COMP_WORDS=("$work/synthplay" "$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _synthplay
    printf '%s\n' "${COMPREPLY[@]}"
}

faults=0
fault() { echo "$*"; faults=$((faults + 1)); }

# Each case: the words (the last one under the cursor; a trailing space makes
# it empty) | offered | not offered, the last two as lists; '%' stands for a
# space inside a word.
cases=(
    # The top level: commands, song files and folders, its own options.
    "|play render song.txt song.bin LOUD.TXT samples my%songs|notes.md picture.png --watch"
    "--w|--watch|--loop"
    "-|-I --samples --watch --help --version|--loop -o"
    "-I |samples stems|song.txt play"
    "-I samples |song.txt|play render"
    "--watch |song.txt|play"
    "song.txt ||song.bin play"
    "song.txt --w|--watch|"
    "my%songs/|my%songs/a%b.txt|"
    # play: a song, its options and their values.
    "play |song.txt song.bin samples|notes.md play render"
    "play --w|--watch|"
    "play --device |Built-in%Audio USB%Headset|song.txt"
    "play --device U|USB%Headset|Built-in%Audio"
    "play --latency ||song.txt notes.md"
    "play --latency 20 |song.txt|"
    "play song.txt ||song.bin"
    "play -I = |samples|song.txt"
    # render: outputs of every kind, numbers take no completion.
    "render |song.txt|notes.md"
    "render -o |notes.md song.txt samples|"
    "render --output = |notes.md|"
    "render --format o|ogg opus|wav"
    "render --stems |stems samples|song.txt"
    "render --spectrogram |picture.png samples|song.txt"
    "render --block ||song.txt"
    "render -o out.wav --block 512 |song.txt|"
    "render song.txt -o out.wav ||song.bin"
    # compile takes a text and writes a song file.
    "compile |song.txt LOUD.TXT|song.bin notes.md"
    "compile song.txt -o |song.bin samples|song.txt notes.md"
    # decompile and info take a song.
    "decompile |song.bin song.txt|notes.md"
    "info --p|--params|"
    # presets: the device types that have presets, as the program lists them.
    "presets |AnalogSynth FmSynth|song.txt"
    "presets Fm|FmSynth|AnalogSynth"
)
for row in "${cases[@]}"; do
    IFS='|' read -r words offered absent <<<"$row"
    read -ra line <<<"$words"
    [[ $words == *' ' || -z $words ]] && line+=("")  # a trailing space: an empty word under the cursor
    for ((i = 0; i < ${#line[@]}; i++)); do line[i]=${line[i]//%/ }; done
    got=$(complete_words "${line[@]}")
    for word in $offered; do
        grep -qxF -- "${word//%/ }" <<<"$got" || fault "'synthplay ${words//%/ }' does not offer '${word//%/ }'; it offers: $(echo $got)"
    done
    for word in $absent; do
        grep -qxF -- "${word//%/ }" <<<"$got" && fault "'synthplay ${words//%/ }' offers '${word//%/ }'"
    done
done

# Every option the help shows ("  -o,--output FILE  ...", "  --float  ..."),
# with the value it takes, if any: "-o FILE", "--float".
help_options() {
    "$program" "$@" --help | grep -E '^ +-' | sed -E 's/^ +//; s/ {2,}.*//' | while read -r names value _; do
        for name in ${names//,/ }; do echo "$name ${value:-}"; done
    done
}

commands=$("$program" --help | awk '/^[Ss]ubcommands:/ { on = 1; next } on && /^  [a-z]/ { print $1 }')
[[ -n $commands ]] || fault "no commands found in 'synthplay --help'"
offered=$(complete_words "")
for command in $commands; do
    grep -qxF "$command" <<<"$offered" || fault "'synthplay' does not offer the command $command"
done
for command in "" $commands; do
    what="synthplay${command:+ $command}"
    offered=$(complete_words ${command:+"$command"} "-")
    listed=$(help_options ${command:+"$command"})
    while read -r option value; do
        grep -qxF -- "$option" <<<"$offered" || fault "'$what' does not offer $option"
        # The value of an option is neither an option nor the song: the
        # completion offers what the value is, and the word after it is the song.
        if [[ -n $value && $command != presets ]]; then
            after=$(complete_words ${command:+"$command"} "$option" "")
            grep -qE '^-' <<<"$after" && fault "'$what $option' offers options for its $value"
            if [[ $value != FILE ]] && grep -qxF song.txt <<<"$after"; then
                fault "'$what $option' offers files for its $value: is $option among the completion's option values?"
            fi
            grep -qxF song.txt <<<"$(complete_words ${command:+"$command"} "$option" x "")" ||
                fault "'$what $option x' does not offer the song: is $option in the completion's options with a value?"
        fi
    done <<<"$listed"
    # And nothing the help does not list.
    for option in $offered; do
        grep -qE -- "^$option " <<<"$listed" || fault "'$what' offers $option, which its help does not list"
    done
done

exit $((faults > 0))
