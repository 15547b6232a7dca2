#!/usr/bin/env bash
# Processor time of real-time playback of the embedded song, as a share of one
# core: utime + stime from /proc/PID/stat over SECONDS (after a second of
# start-up), with SDL's disk driver writing to /dev/null. Several binaries run
# side by side, so they are measured under the same machine load; with
# --screen each draws its screen in a tmux window, otherwise standard output is
# not a terminal and no meters are measured.
# Usage: bench/player_cpu.sh [--seconds N] [--screen] BIN [BIN...]
set -euo pipefail
seconds=60
screen=false
bins=()
while [ $# -gt 0 ]; do
  case $1 in
    --seconds) seconds=$2; shift 2 ;;
    --screen) screen=true; shift ;;
    *) bins+=("$(realpath "$1")"); shift ;;
  esac
done
[ ${#bins[@]} -gt 0 ] || { echo "usage: $0 [--seconds N] [--screen] BIN [BIN...]" >&2; exit 2; }
if $screen && ! command -v tmux >/dev/null; then echo "--screen needs tmux" >&2; exit 2; fi

ticksPerSecond=$(getconf CLK_TCK)
work=$(mktemp -d)
sessions=()
pids=()
cleanup() {
  for s in "${sessions[@]}"; do tmux kill-session -t "$s" 2>/dev/null || true; done
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# utime + stime of a process, in clock ticks.
cpuTicks() { sed 's/.*) //' "/proc/$1/stat" | awk '{ print $12 + $13 }'; }

for i in "${!bins[@]}"; do
  if $screen; then
    session="player_cpu_$$_$i"
    tmux new-session -d -s "$session" -x 100 -y 40 "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null exec '${bins[$i]}'"
    sessions+=("$session")
    tmux display-message -p -t "$session" '#{pane_pid}' > "$work/pid$i"
  else
    SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null "${bins[$i]}" </dev/null >/dev/null 2>&1 &
    echo $! > "$work/pid$i"
  fi
done
sleep 1
for i in "${!bins[@]}"; do
  pids[$i]=$(cat "$work/pid$i")
  echo "$(cpuTicks "${pids[$i]}")" > "$work/start$i"
done
sleep "$seconds"
for i in "${!bins[@]}"; do
  ticks=$(( $(cpuTicks "${pids[$i]}") - $(cat "$work/start$i") ))
  awk -v t="$ticks" -v s="$seconds" -v hz="$ticksPerSecond" -v bin="${bins[$i]}" \
    'BEGIN { printf "%6.2f %% of one core (%d ticks in %d s)  %s\n", 100 * t / hz / s, t, s, bin }'
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
