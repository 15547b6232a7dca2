#!/usr/bin/env bash
# Links a small program against every cross-built library and runs it under Wine.
#
# Usage: tools/windows/check_deps.sh PREFIX
# The program is configured the way synthplay is (the toolchain file, pkg-config
# and find_library over the prefix), writes FLAC, Ogg Vorbis, Opus, MP3, GSM,
# PNG files, resamples, transforms and opens SDL's audio. The exe must import
# only DLLs that Windows itself has.
set -euo pipefail

prefix=${1:?usage: check_deps.sh PREFIX}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
cache=${SYNTHPLAY_WINDOWS_CACHE:-$HOME/.cache/synthplay-windows}
work=$cache/check
rm -rf "$work"
mkdir -p "$work/run"

cat >"$work/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.22)
project(check_deps CXX)
find_package(PkgConfig REQUIRED)
pkg_check_modules(DEPS REQUIRED IMPORTED_TARGET sdl2 sndfile soxr fftw3 libpng ogg)
find_package(CLI11 CONFIG REQUIRED)
find_package(GTest REQUIRED)
find_path(GSM_INCLUDE_DIR gsm.h REQUIRED)
find_library(GSM_LIBRARY gsm REQUIRED)
add_executable(check_deps "$here/check_deps.cpp")
target_include_directories(check_deps PRIVATE \${GSM_INCLUDE_DIR})
target_link_libraries(check_deps PRIVATE PkgConfig::DEPS \${GSM_LIBRARY} CLI11::CLI11)
EOF
cmake -S "$work" -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DSYNTHPLAY_WINDOWS_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release >"$work/configure.log" ||
  { cat "$work/configure.log"; exit 1; }
cmake --build "$work/build" >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
exe=$work/build/check_deps.exe

# Windows' own DLLs (the ones the Win32 and sound APIs live in); anything else
# would have to ship beside the exe.
system_dlls='^(kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|imm32|winmm|version|setupapi|uuid|msvcrt|ws2_32|dsound|dinput8|shlwapi|comdlg32|cfgmgr32|bcrypt|api-ms-win-[a-z0-9-]+)\.dll$'
imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort -u)
echo "imports: $(tr '\n' ' ' <<<"$imports")"
foreign=$(tr 'A-Z' 'a-z' <<<"$imports" | grep -Ev "$system_dlls" || true)
if [[ -n $foreign ]]; then
  echo "check_deps: the exe needs DLLs Windows does not have: $foreign" >&2
  exit 1
fi

export WINEPREFIX=$cache/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  echo "check_deps: creating the Wine prefix $WINEPREFIX"
  /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1 || true
fi
(cd "$work/run" && /usr/lib/wine/wine64 "$exe")
