#!/usr/bin/env bash
# Prints md5 sums of full renders, to show that a change kept every sample:
# the embedded song at blocks 1024 and 441, and the every-device song and the
# fuzz seed songs at blocks 1, 250 and 4096, as 16-bit and as float masters.
# Usage: tools/render_hashes.sh BUILD_DIR [EXTRA_RENDER_OPTIONS...]
set -euo pipefail
build=$(realpath "$1"); shift
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bin="$build/synthplay"

# The audio data alone: .au carries no timestamp in its header.
hash() { # NAME SONG BLOCK [--float]
  local name=$1 song=$2 block=$3; shift 3
  rm -f "$work/out.au"
  "$bin" render ${song:+"$song"} -o "$work/out.au" --block "$block" "$@" "${extra[@]}" >/dev/null 2>&1 ||
    { printf 'refused                           %s block %s %s\n' "$name" "$block" "$*"; return; }
  printf '%s  %s block %s %s\n' "$(md5sum < "$work/out.au" | cut -c1-32)" "$name" "$block" "$*"
}
extra=("$@")
hash embedded "" 1024
hash embedded "" 441
hash embedded "" 1024 --float
for txt in "$root/bench/songs/every_device.txt" "$root"/tools/fuzz/seeds/*.txt; do
  name=$(basename "$txt" .txt)
  "$bin" compile "$txt" -o "$work/$name.bin" -I "$build/samples" >/dev/null
  # Ten seconds at most: a seed may place an event at the end of time.
  for block in 1 250 4096; do
    hash "$name" "$work/$name.bin" "$block" --float --seconds 10
  done
  hash "$name" "$work/$name.bin" 250 --seconds 10
done
