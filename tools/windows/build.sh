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

# Configures and builds synthplay with the MinGW-w64 toolchain against the
# dependency prefix. The tools that run during the build (songc, drumgen) come
# from a native build: SYNTHPLAY_HOST_TOOLS names one (CI passes its Linux
# build's), or they are built here in build-windows/host.
stage_synthplay() {
  local host_tools=${SYNTHPLAY_HOST_TOOLS:-}
  if [[ -z $host_tools ]]; then
    cmake -S "$root" -B "$root/build-windows/host" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$root/build-windows/host" -j"$jobs" --target songc drumgen
    host_tools=$root/build-windows/host/tools
  fi
  cmake -S "$root" -B "$root/build-windows" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DSYNTHPLAY_WINDOWS_PREFIX="$prefix" -DSYNTHPLAY_HOST_TOOLS="$(realpath "$host_tools")" \
    -DCMAKE_BUILD_TYPE=Release ${SYNTHPLAY_WERROR:+-DSYNTHPLAY_WERROR=ON}
  cmake --build "$root/build-windows" -j"$jobs"
  check_imports "$root/build-windows/synthplay.exe"
}

# Fails unless the exe imports Windows' own DLLs alone: the system libraries
# and the API sets that name parts of them.
check_imports() {
  local dll foreign=()
  while read -r dll; do
    case ${dll,,} in
      kernel32.dll | user32.dll | gdi32.dll | advapi32.dll | shell32.dll | ole32.dll | oleaut32.dll | \
        winmm.dll | imm32.dll | version.dll | setupapi.dll | msvcrt.dll | ws2_32.dll | dsound.dll | shlwapi.dll | \
        api-ms-win-*.dll) ;;
      *) foreign+=("$dll") ;;
    esac
  done < <(x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p')
  if ((${#foreign[@]})); then
    echo "windows: $(basename "$1") needs DLLs Windows does not have: ${foreign[*]}" >&2
    return 1
  fi
  echo "windows: $(basename "$1") imports only Windows' own DLLs"
}

# build-windows/synthplay-VERSION-win64.zip: the exe with the shipped presets
# and drum samples beside it (where it looks for them), the README, the
# documents and the example songs.
stage_zip() {
  local version name dir
  version=$(sed -nE 's/^project\(synthplay VERSION ([0-9.]+).*/\1/p' "$root/CMakeLists.txt")
  name=synthplay-$version-win64
  dir=$root/build-windows/zip/$name
  rm -rf "$root/build-windows/zip" "$root/build-windows/$name.zip"
  mkdir -p "$dir/docs" "$dir/songs" "$dir/presets" "$dir/samples"
  cp "$root/build-windows/synthplay.exe" "$root/README.md" "$dir/"
  cp "$root"/docs/*.md "$dir/docs/"
  cp "$root/data/song.txt" "$dir/songs/amber-static.txt"
  cp "$root"/tests/songs/*.txt "$root"/bench/songs/studio.txt "$root"/bench/songs/every_device.txt "$dir/songs/"
  cp "$root"/library/presets/*.txt "$dir/presets/"
  cp "$root"/build-windows/samples/*.wav "$dir/samples/"
  (cd "$root/build-windows/zip" && zip -qr "../$name.zip" "$name")
  echo "windows: build-windows/$name.zip ($(du -h "$root/build-windows/$name.zip" | cut -f1))"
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
