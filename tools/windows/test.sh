#!/usr/bin/env bash
# Checks a Windows build under Wine: the program starts, the unit and golden
# test binaries pass, every render matches the Linux build's bit for bit, and
# the player turns pages in a console and leaves it as it found it.
# Usage: tools/windows/test.sh WINDOWS_BUILD_DIR LINUX_BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
win=$(realpath "$1")
linux=$(realpath "$2")
cache=${SYNTHPLAY_WINDOWS_CACHE:-$HOME/.cache/synthplay-windows}
wine=/usr/lib/wine/wine64
export WINEPREFIX=$cache/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
work=$(mktemp -d)
trap 'rm -rf "$work"; tmux kill-session -t synthplay-wine 2>/dev/null || true' EXIT
step() { printf '\n--- %s (%s)\n' "$1" "$(date -u +%H:%M:%S)"; }
fail() { echo "windows test: $*" >&2; exit 1; }

step "Wine prefix"
mkdir -p "$WINEPREFIX"
"$wine" wineboot -i >/dev/null 2>&1 || true

step "the program starts"
"$wine" "$win/synthplay.exe" --version | tr -d '\r'
"$wine" "$win/synthplay.exe" info | tr -d '\r' | head -5

step "unit and golden tests"
for test in "$win"/tests/synthplay_*_tests.exe; do
  echo "$(basename "$test")"
  (cd "$win/tests" && "$wine" "$test" --gtest_brief=1) | tr -d '\r' | tail -3
  [[ ${PIPESTATUS[0]} -eq 0 ]] || fail "$(basename "$test") failed"
done

step "renders against the Linux build"
# The Windows program as a command render_hashes.sh can run: a folder with
# `synthplay` in it, and the samples the songs are compiled with.
mkdir -p "$work/win"
printf '#!/bin/sh\nexec "%s" "%s" "$@"\n' "$wine" "$win/synthplay.exe" > "$work/win/synthplay"
chmod +x "$work/win/synthplay"
ln -s "$win/samples" "$work/win/samples"
"$root/tools/render_hashes.sh" "$linux" > "$work/linux.txt"
"$root/tools/render_hashes.sh" "$work/win" > "$work/windows.txt"
if ! diff "$work/linux.txt" "$work/windows.txt"; then
  fail "renders differ from the Linux build's (above: < Linux, > Windows)"
fi
echo "$(wc -l < "$work/linux.txt") renders identical to the Linux build's"

step "the player in a console"
# tmux gives Wine's console a terminal; the pane's shell records the exit
# status and the terminal's settings once the program has ended.
tmux kill-session -t synthplay-wine 2>/dev/null || true
tmux new-session -d -s synthplay-wine -x 100 -y 30 \
  "cd '$work' && '$wine' '$win/synthplay.exe'; echo \"exit=\$?\" > status; stty -a > stty.txt; sleep 60"
shown() { tmux capture-pane -p -t synthplay-wine | grep -qF "$1"; }
wait_for() { # TEXT SECONDS
  for ((i = 0; i < $2 * 10; ++i)); do shown "$1" && return 0; sleep 0.1; done
  tmux capture-pane -p -t synthplay-wine
  fail "not shown: $1"
}
wait_for "| Amber Static" 60
echo "page 1 shown"
tmux send-keys -t synthplay-wine Space
wait_for "Amber Static is ninety bars in" 10
echo "Space turned to page 2"
tmux send-keys -t synthplay-wine Escape
for ((i = 0; i < 200; ++i)); do [[ -f $work/status ]] && break; sleep 0.1; done
[[ -f $work/status ]] || fail "Escape did not end the player"
[[ $(cat "$work/status") == exit=0 ]] || fail "the player ended with $(cat "$work/status")"
grep -qE '(^| )icanon( |$)' "$work/stty.txt" && grep -qE '(^| )echo( |$)' "$work/stty.txt" ||
  fail "the console was left without line input or echo: $(cat "$work/stty.txt")"
echo "Escape ended the player with 0; the console was restored"
echo "all Windows checks passed"
