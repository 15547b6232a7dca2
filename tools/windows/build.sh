#!/usr/bin/env bash
# Builds synthplay.exe for 64-bit Windows on Debian: dependencies, program, zip.
#
# Usage: tools/windows/build.sh [STAGE...]
#   deps       cross-build the libraries from Debian's source packages into a
#              cache folder (skipped when that folder is already complete)
#   check      link a small program against every library and run it under Wine
#   synthplay  configure and build synthplay with the MinGW-w64 toolchain
#   zip        pack the exe and its documents
# With no stage: deps synthplay zip.
#
# Environment: SYNTHPLAY_WINDOWS_CACHE (default ~/.cache/synthplay-windows)
# holds the downloaded sources, the dependency prefixes and the Wine prefix.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
cache=${SYNTHPLAY_WINDOWS_CACHE:-$HOME/.cache/synthplay-windows}
toolchain=$root/cmake/mingw-w64-x86_64.cmake
jobs=$(nproc)

# shellcheck source=deps.sh
source "$here/deps.sh"

stage_check() {
  [[ -f $prefix/.complete ]] || { echo "windows: $prefix is not built yet (stage deps)" >&2; return 1; }
  bash "$here/check_deps.sh" "$prefix"
}

# Filled in with the Windows platform layer: configure and build synthplay
# against the dependency prefix.
stage_synthplay() {
  cmake -S "$root" -B "$root/build-windows" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DSYNTHPLAY_WINDOWS_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release
  cmake --build "$root/build-windows" -j"$jobs"
}

stage_zip() {
  echo "windows: the zip stage is not written yet" >&2
  return 1
}

stages=("$@")
((${#stages[@]})) || stages=(deps synthplay zip)
for stage in "${stages[@]}"; do
  case $stage in
    deps | check | synthplay | zip) ;;
    *)
      echo "windows: unknown stage '$stage' (deps, check, synthplay, zip)" >&2
      exit 2
      ;;
  esac
done

deps_prepare
for stage in "${stages[@]}"; do
  echo "== windows: $stage"
  "stage_$stage"
done
