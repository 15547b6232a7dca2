#!/usr/bin/env bash
# The examples on the library's interface, run against the command line:
# render_wav writes the WAV file `synthplay render` writes, play_sdl plays
# through SDL's dummy driver, and live_notes' notes sent at frame offsets
# sound as the same notes written in the song.
# Usage: library_examples_test.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
song=$build/song.bin

"$build/examples/render_wav" "$song" "$work/example.wav" 2.5
"$build/synthplay" render -q "$song" --seconds 2.5 -o "$work/cli.wav"
cmp "$work/example.wav" "$work/cli.wav" || fail "render_wav's file differs from synthplay render's"

# SDL keeps some of its start-up allocations to the end; they are not ours.
ASAN_OPTIONS=${ASAN_OPTIONS:-}:detect_leaks=0 SDL_AUDIODRIVER=dummy timeout 60 "$build/examples/play_sdl" "$song" 0.3 > "$work/play.txt" ||
  fail "play_sdl failed: $(cat "$work/play.txt")"
grep -q "20 channels at 44100 Hz" "$work/play.txt" || fail "play_sdl said: $(cat "$work/play.txt")"

# The keys channel has no notes of its own; live_notes plays its arpeggio
# (8 notes 5000 frames apart, 4000 long, then a second) on channel 1.
song_text() {
  printf 'tempo 120\nrate 44100\nchannel lead\n  device AnalogSynth\n  note @300 48 @70000\n'
  printf 'channel keys\n  device FmSynth\n    set unisonVoices 0.5\n  device Equalizer\n%s' "$1"
  printf 'channel master\n  route lead\n  route keys\n  gain 0.7\n'
}
events=""
melody=(60 64 67 72 71 67 64 62)
for k in "${!melody[@]}"; do
  events+="  on @$((k * 5000)) ${melody[k]} 100\n  off @$((k * 5000 + 4000)) ${melody[k]}\n"
done
song_text "" > "$work/live.txt"
song_text "$(printf "$events")
" > "$work/written.txt"
"$build/examples/live_notes" "$work/live.txt" 1 "$work/live.raw"
"$build/synthplay" render -q "$work/written.txt" --frames 84100 -o "$work/written.wav"
bytes=$((84100 * 4))
[[ $(stat -c %s "$work/live.raw") == "$bytes" ]] || fail "live_notes wrote $(stat -c %s "$work/live.raw") bytes"
tail -c "$bytes" "$work/written.wav" | cmp - "$work/live.raw" || fail "live notes sound other than the written ones"
"$build/synthplay" render -q "$work/live.txt" --frames 84100 -o "$work/silent-keys.wav"
if tail -c "$bytes" "$work/silent-keys.wav" | cmp -s - "$work/live.raw"; then fail "the live notes made no sound"; fi
echo "the examples run and match the command line"
