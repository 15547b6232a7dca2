#!/usr/bin/env bash
# The installed library as an outside program meets it: the shared library
# exports sp_* alone; after `cmake --install` a C program builds with nothing
# but pkg-config (shared and static) or find_package, and renders the
# embedded song to the samples `synthplay render` writes.
# Usage: library_package_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Every defined dynamic symbol is sp_* (the version node SYNTHPLAY_1 aside).
so=$build/lib/libsynthplay.so.1
[[ $(readelf -d "$so" | grep SONAME) == *"[libsynthplay.so.1]"* ]] || fail "the soname is not libsynthplay.so.1"
strangers=$(nm -D --defined-only "$so" | awk '$3 != "SYNTHPLAY_1" && $3 !~ /^sp_/ {print $3}')
[[ -z $strangers ]] || fail "exported beyond sp_*: $(echo "$strangers" | head -20 | tr '\n' ' ')"
exported=$(nm -D --defined-only "$so" | awk '$3 ~ /^sp_/' | wc -l)
((exported >= 30)) || fail "only $exported sp_* symbols exported"

cmake --install "$build" --component library --prefix "$work/prefix" > /dev/null
libdir=$(dirname "$(find "$work/prefix" -name synthplay.pc)")/..
export PKG_CONFIG_PATH=$libdir/pkgconfig

# The reference: the command line's 16-bit WAV of 2.5 s of the embedded song.
song=$build/song.bin
"$build/synthplay" render -q "$song" --seconds 2.5 -o "$work/cli.wav"
samples() { tail -c 441000 "$1" | cmp - <(tail -c 441000 "$work/cli.wav") > /dev/null || fail "$2 renders other samples"; }

# Shared, with pkg-config alone.
cc -std=c99 -o "$work/shared" "$source/examples/render_wav.c" $(pkg-config --cflags --libs synthplay)
LD_LIBRARY_PATH=$libdir "$work/shared" "$song" "$work/shared.wav" 2.5
samples "$work/shared.wav" "the program on the shared library"

# Static: the archive and what pkg-config --static names beside it.
cc -std=c99 -o "$work/static" "$source/examples/render_wav.c" $(pkg-config --cflags synthplay) \
  -L"$libdir" -Wl,-Bstatic -lsynthplay -Wl,-Bdynamic $(pkg-config --static --libs synthplay | sed "s/-lsynthplay//")
if ldd "$work/static" | grep -q libsynthplay; then fail "the static program loads the shared library"; fi
"$work/static" "$song" "$work/static.wav" 2.5
samples "$work/static.wav" "the program on the static archive"

# CMake's find_package.
mkdir "$work/cmake"
cat > "$work/cmake/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.22)
project(outside C)
find_package(synthplay 1 REQUIRED)
add_executable(render_wav $source/examples/render_wav.c)
target_link_libraries(render_wav PRIVATE synthplay::synthplay)
CMAKE
cmake -S "$work/cmake" -B "$work/cmake/build" -DCMAKE_PREFIX_PATH="$work/prefix" > /dev/null
cmake --build "$work/cmake/build" > /dev/null
"$work/cmake/build/render_wav" "$song" "$work/cmake.wav" 2.5
samples "$work/cmake.wav" "the program built with find_package"
echo "the installed library builds and renders as the command line does"
