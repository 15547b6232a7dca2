#!/usr/bin/env bash
# The manual pages: every command's page has examples, every example uses
# only options its command's help lists, each example's words end in a full
# stop, and the pages made at build time carry the examples.
# Usage: manual_test.sh SYNTHPLAY SOURCE_DIR BUILD_DIR
set -u
program=$1
docs=$2/docs
pages=$3/man

faults=0
fault() { echo "$*"; faults=$((faults + 1)); }

# The option names a command's help lists: "-o", "--output", "--float", ...
help_options() {
    "$program" "$@" --help | grep -E '^ +-' | sed -E 's/^ +//; s/ .*//' | tr ',' '\n'
}

commands=$("$program" --help | awk '/^[Ss]ubcommands:/ { on = 1; next } on && /^  [a-z]/ { print $1 }')
[[ -n $commands ]] || fault "no commands found in 'synthplay --help'"

for page in "" $commands; do
    include=$docs/synthplay${page:+-$page}.h2m
    [[ -f $include ]] || { fault "no $include for the manual page of ${page:-synthplay}"; continue; }
    # The [EXAMPLES] section: ".TP", ".B COMMAND LINE", then its description.
    examples=$(sed -n '/^\[EXAMPLES\]/,/^\[/p' "$include" | sed '1d;/^\[/d')
    count=$(grep -c '^\.B synthplay' <<<"$examples")
    ((count > 0)) || fault "$include has no examples"

    while IFS= read -r line; do
        # Roff's \- is a hyphen; a pipe ends the example's own command line.
        words=$(sed -E 's/^\.B //; s/\\-/-/g; s/\|.*//; s/>.*//' <<<"$line")
        read -ra word <<<"$words"
        command=
        [[ ${#word[@]} -gt 1 ]] && grep -qxF -- "${word[1]}" <<<"$commands" && command=${word[1]}
        listed=$(help_options ${command:+"$command"})
        for w in "${word[@]}"; do
            [[ $w == -?* ]] || continue
            option=${w%%=*}
            grep -qxF -- "$option" <<<"$listed" || fault "$include: '$words' uses $option, which 'synthplay${command:+ $command} --help' does not list"
        done
    done < <(grep '^\.B synthplay' <<<"$examples")

    # Each description is a sentence: its last line ends in a full stop.
    awk -v file="$include" '
        /^\.TP/ { if (text != "" && text !~ /\.$/) print file ": the description of \"" example "\" lacks its full stop"; example = ""; text = ""; next }
        /^\.B synthplay/ && example == "" { example = $0; next }
        /^[^.[]/ || /^\.(I|B|BR|IR) / { text = $0 }
        END { if (text != "" && text !~ /\.$/) print file ": the description of \"" example "\" lacks its full stop" }
    ' <<<"$examples" | while IFS= read -r problem; do echo "$problem"; exit 1; done || faults=$((faults + 1))

    # The page made at build time carries them.
    made=$pages/synthplay${page:+-$page}.1
    if [[ ! -f $made ]]; then
        fault "$made was not made"
    elif ! grep -q '^\.SH EXAMPLES' "$made"; then
        fault "$made has no EXAMPLES section"
    fi
done

exit $((faults > 0))
