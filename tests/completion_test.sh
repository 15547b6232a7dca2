#!/usr/bin/env bash
# The bash completion offers every subcommand and every option that the
# program's own help lists, so the two cannot drift apart.
# Usage: completion_test.sh SYNTHPLAY COMPLETION_SCRIPT
set -u
program=$1
source "$2"
compopt() { :; }  # only allowed inside a real completion

# Completes the words given, the last one being the word under the cursor.
complete_words() {
    COMP_WORDS=(synthplay "$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _synthplay
    printf '%s\n' "${COMPREPLY[@]}"
}

faults=0
expect() { # WHAT OFFERED WORD
    grep -qx -- "$3" <<<"$2" || { echo "completion of $1 lacks $3"; faults=$((faults + 1)); }
}

offered=$(complete_words "")
for command in play render info compile decompile presets; do expect "synthplay" "$offered" "$command"; done
for command in play render info compile decompile presets; do
    offered=$(complete_words "$command" "-")
    # Every option the help shows: "-o,--output FILE", "--float", ...
    for option in $("$program" "$command" --help | grep -oE '^ +-[-a-zA-Z0-9,]+' | tr ',' '\n' | tr -d ' '); do
        expect "synthplay $command" "$offered" "$option"
    done
done
expect "--format" "$(complete_words render --format o)" ogg
expect "presets" "$(complete_words presets Fm)" FmSynth
exit $((faults > 0))
