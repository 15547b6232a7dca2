#!/usr/bin/env bash
# The sound does not depend on the processor: renders with glibc's FMA and AVX2
# code paths switched off have the same bits as with them, at one and two
# threads (the embedded song's first two minutes, where they used to part at
# 113 s, and the test songs' first ten seconds, as float masters).
# Usage: processor_independence_test.sh SYNTHPLAY BUILD_DIR SOURCE_DIR
set -euo pipefail
bin=$1 build=$2 root=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

songs=("embedded::120")
for txt in "$root/bench/songs/every_device.txt" "$root"/tools/fuzz/seeds/*.txt; do
  name=$(basename "$txt" .txt)
  "$bin" compile "$txt" -o "$work/$name.bin" -I "$build/samples" >/dev/null
  songs+=("$name:$work/$name.bin:10")
done

failures=0
for entry in "${songs[@]}"; do
  IFS=: read -r name song seconds <<<"$entry"
  for threads in 1 2; do
    sums=()
    for tunables in "" "glibc.cpu.hwcaps=-AVX2,-FMA"; do
      GLIBC_TUNABLES=$tunables "$bin" render ${song:+"$song"} -o "$work/out.au" --float --seconds "$seconds" \
        --threads "$threads" >/dev/null
      sums+=("$(md5sum <"$work/out.au" | cut -c1-32)")
    done
    if [[ ${sums[0]} == "${sums[1]}" ]]; then
      echo "same     $name, $threads thread(s): ${sums[0]}"
    else
      echo "DIFFERS  $name, $threads thread(s): ${sums[0]} with FMA and AVX2, ${sums[1]} without"
      failures=$((failures + 1))
    fi
  done
done
exit $((failures > 0))
