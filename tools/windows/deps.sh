# Cross-builds synthplay's libraries for Windows from Debian's own source packages.
#
# Sourced by build.sh, which sets root, cache, toolchain and jobs. The prefix
# folder's name carries a hash of this file, the toolchain file, the compiler
# and the source versions, so any change to how or what is built gives a new
# prefix, and an unchanged one is built once.

host=x86_64-w64-mingw32

# Tools the build needs from Debian, installed when missing.
deps_tools=(gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
            libz-mingw-w64-dev dpkg-dev wine64 zip cmake make pkg-config autoconf automake
            libtool xz-utils patch libcli11-dev googletest ca-certificates)

# The libraries, as "source package:binary package whose version the Linux build
# links". The Windows build takes the same source version.
deps_packages=(libgsm:libgsm1 libogg:libogg0 libvorbis:libvorbis0a flac:libflac12
               opus:libopus0 mpg123:libmpg123-0 lame:libmp3lame0 libsndfile:libsndfile1
               fftw3:libfftw3-double3 libpng1.6:libpng16-16 libsoxr:libsoxr0
               libsdl2:libsdl2-2.0-0)

deps_log() { echo "windows deps: $*" >&2; }

# Installs the build tools that are missing; adds Debian's source archive to
# apt's sources when no deb-src entry is there yet.
deps_install_tools() {
  local missing=() p
  for p in "${deps_tools[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if ((${#missing[@]})); then
    deps_log "installing ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
  if ! deps_have_sources; then
    deps_add_sources
    apt-get update -qq
  fi
}

deps_have_sources() {
  grep -rqsE '^[[:space:]]*(deb-src[[:space:]]|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/
}

# Writes a deb-src twin of every Debian binary entry (same archive, suites and
# components), in the format the existing entry uses.
deps_add_sources() {
  local f out=/etc/apt/sources.list.d/synthplay-debian-src
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f $f ]] || continue
    # deb822 stanzas: keep those whose URIs are Debian's archive, as deb-src.
    awk -v RS= -v ORS='\n\n' '/URIs:[^\n]*debian/ && /Types:[^\n]*deb/ {
        sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f" >>"$out.sources"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f $f ]] || continue
    sed -nE 's/^[[:space:]]*deb[[:space:]]+(\[[^]]*\][[:space:]]+)?([^[:space:]]*debian[^[:space:]]*[[:space:]].*)$/deb-src \1\2/p' \
      "$f" >>"$out.list"
  done
  if [[ ! -s $out.sources && ! -s $out.list ]]; then
    rm -f "$out.sources" "$out.list"
    deps_log "found no Debian archive entry in /etc/apt to add a deb-src line for; writing bookworm's"
    echo "deb-src http://deb.debian.org/debian bookworm main" >"$out.list"
  fi
  [[ -s $out.sources ]] || rm -f "$out.sources"
  [[ -s $out.list ]] || rm -f "$out.list"
  deps_log "added $(ls "$out".* | tr '\n' ' ')"
}

# The version of a binary package: the installed one (what the Linux build
# links), else the one apt would install.
deps_version_of() {
  local v
  v=$(dpkg-query -W -f='${Status} ${Version}' "$1" 2>/dev/null | sed -n 's/^install ok installed //p')
  [[ -n $v ]] || v=$(apt-cache policy "$1" | sed -n 's/^ *Candidate: //p')
  [[ -n $v && $v != "(none)" ]] || { deps_log "no version of $1 is known to apt"; return 1; }
  echo "$v"
}

# The source version behind a binary version: a binary-only rebuild (+bN)
# comes from the source without the suffix.
deps_source_version() { sed -E 's/\+b[0-9]+$//' <<<"$1"; }

deps_prepare() {
  deps_install_tools
  declare -gA deps_version=()
  local entry src bin versions=""
  for entry in "${deps_packages[@]}"; do
    src=${entry%%:*} bin=${entry#*:}
    deps_version[$src]=$(deps_source_version "$(deps_version_of "$bin")")
    deps_version[$src]=$(deps_fetch "$src" "$bin" "${deps_version[$src]}")
    versions+="$src ${deps_version[$src]}"$'\n'
  done
  local key
  key=$( {
    printf '%s' "$versions"
    cat "${BASH_SOURCE[0]}" "$toolchain"
    "$host-gcc-posix" --version | head -1
  } | sha256sum | cut -c1-12)
  prefix=$cache/deps-$key
  deps_versions=$versions
}

# Downloads a source package once into the cache; prints the version fetched.
# The archive keeps only the latest update of a stable release, so an older
# update installed here (an earlier security fix) may have left it; then the
# newest source of the same upstream release that still downloads is taken.
deps_fetch() {
  local src=$1 bin=$2 want=$3 ver candidates
  candidates=$(apt-cache showsrc "$src" 2>/dev/null | sed -n 's/^Version: //p' | sort -urV)
  for ver in "$want" $(grep -F "$(deps_upstream "$want")-" <<<"$candidates" | grep -vxF "$want"); do
    if deps_download "$src" "$ver"; then
      [[ $ver == "$want" ]] || deps_log "$src $want (what $bin has here) is no longer in the archive; took $ver"
      echo "$ver"
      return 0
    fi
  done
  deps_log "could not download the source of $src $want (nor a later update of it)"
  return 1
}

# The upstream part of a Debian version: 1:1.2.3+ds-4+deb12u1 -> 1.2.3+ds.
deps_upstream() { local v=${1#*:}; echo "${v%-*}"; }

deps_download() {
  local src=$1 ver=$2 downloads=$cache/sources
  local dsc=$downloads/${src}_${ver#*:}.dsc
  mkdir -p "$downloads"
  [[ -f $dsc.ok ]] && return 0
  # apt checks every file against the signed index. Run as root it warns that
  # it cannot drop to its _apt user here; the download is the same.
  if ! (cd "$downloads" && apt-get source --download-only -qq "$src=$ver" >"$downloads/$src.log" 2>&1); then
    deps_without_upstream_signature "$dsc" || return 1
  fi
  touch "$dsc.ok"
}

# Unpacks a downloaded source package, with Debian's patches applied, into a
# fresh folder; prints that folder.
deps_unpack() {
  local src=$1 ver=${deps_version[$1]} downloads=$cache/sources
  local dsc=$downloads/${src}_${ver#*:}.dsc dir=$cache/work/$src
  [[ -f $dsc.unsigned ]] && dsc=$dsc.unsigned
  mkdir -p "$cache/work"
  rm -rf "$dir"
  dpkg-source -x "$dsc" "$dir" >"$downloads/$src.log" 2>&1 || { cat "$downloads/$src.log" >&2; return 1; }
  echo "$dir"
}

# Some mirrors no longer carry the upstream author's signature (.orig.tar.*.asc)
# of older tarballs. When that is the only file missing, unpack from a copy of
# the .dsc without it: the tarballs are still checked against its checksums.
deps_without_upstream_signature() {
  local dsc=$1 folder name missing=0
  folder=$(dirname "$dsc")
  [[ -f $dsc ]] || return 1
  while read -r name; do
    [[ -f $folder/$name ]] && continue
    [[ $name == *.asc ]] || return 1
    missing=1
  done < <(sed -n '/^Checksums-Sha256:/,/^[^ ]/s/^ [0-9a-f]\{64\} [0-9]* //p' "$dsc")
  ((missing)) || return 1
  deps_log "$(basename "$dsc"): the mirror lacks the upstream signature; unpacking without it"
  grep -v '\.asc$' "$dsc" >"$dsc.unsigned"
}

# --- Building -----------------------------------------------------------------
# Every library is static, optimised like Debian's own build (-O2), without
# programs, examples, tests or documents. Debian's hardening flags are left
# out: the stack protector and fortified functions need MinGW's libssp, and
# they change no result.

deps_environment() {
  export CC=$host-gcc-posix CXX=$host-g++-posix AR=$host-ar RANLIB=$host-ranlib
  export NM=$host-nm STRIP=$host-strip WINDRES=$host-windres RC=$host-windres
  export CFLAGS="-O2" CXXFLAGS="-O2" CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib"
  export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig:/usr/$host/lib/pkgconfig" PKG_CONFIG_PATH=""
  export SYNTHPLAY_WINDOWS_PREFIX=$prefix
}

# Builds and installs only the given folders of an automake tree: the library
# and its headers, not the programs, examples, tests and documents beside them.
deps_make_install() {
  local dir
  for dir in "$@"; do make -C "$dir" -j"$jobs" install; done
}

deps_configure() {
  ./configure --host="$host" --prefix="$prefix" --disable-shared --enable-static \
    --disable-dependency-tracking --disable-silent-rules "$@"
}

deps_cmake() {
  cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DSYNTHPLAY_WINDOWS_PREFIX="$prefix" \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE="-O2" \
    -DCMAKE_CXX_FLAGS_RELEASE="-O2" -DBUILD_SHARED_LIBS=OFF "$@"
  cmake --build build-windows -j"$jobs"
  cmake --install build-windows
}

# GSM 06.10 with the compile definitions of Debian's package (its debian/rules
# and Makefile): the decoder must give the Linux build's samples.
deps_build_libgsm() {
  make -j"$jobs" CC="$CC -ansi -pedantic" AR="$AR" RANLIB="$RANLIB" MULHACK=-DUSE_FLOAT_MUL \
    CCFLAGS="-c -O2 -Wall -D_GNU_SOURCE -D_REENTRANT -DNeedFunctionPrototypes=1" lib/libgsm.a
  install -D -m644 lib/libgsm.a "$prefix/lib/libgsm.a"
  install -D -m644 inc/gsm.h "$prefix/include/gsm/gsm.h"
  ln -sf gsm/gsm.h "$prefix/include/gsm.h"
}

deps_build_libogg() {
  deps_configure
  deps_make_install src include
  make install-pkgconfigDATA
}

deps_build_libvorbis() {
  deps_configure --disable-docs --disable-examples --disable-oggtest
  deps_make_install include lib
  make install-pkgconfigDATA
}

# FLAC's headers declare its functions as DLL imports unless FLAC__NO_DLL is
# defined; every user of the static library needs it, so flac.pc carries it.
deps_build_flac() {
  deps_configure --disable-rpath --disable-xmms-plugin --enable-sse --disable-cpplibs \
    --disable-programs --disable-examples --disable-doxygen-docs --disable-thorough-tests \
    --disable-stack-smash-protection --disable-oggtest --disable-version-from-git
  deps_make_install include src/libFLAC
  sed -i 's/^Cflags:.*/& -DFLAC__NO_DLL/' "$prefix/lib/pkgconfig/flac.pc"
}

# Opus's configure adds -D_FORTIFY_SOURCE=2 whenever the compiler accepts it;
# with MinGW that needs libssp at link time, so it is taken out again.
deps_build_opus() {
  deps_configure --enable-custom-modes --disable-doc --disable-extra-programs --disable-stack-protector
  sed -i 's/-D_FORTIFY_SOURCE=2//g' Makefile
  make -j"$jobs" install
}

deps_build_mpg123() {
  deps_configure --enable-lfs-alias --with-audio=dummy --disable-modules
  # One Makefile for the whole tree: the library alone is asked for.
  make -j"$jobs" install lib_LTLIBRARIES=src/libmpg123/libmpg123.la bin_PROGRAMS= \
    pkgconfig_DATA=libmpg123.pc man1_MANS=
}

deps_build_lame() {
  deps_configure --disable-rpath --disable-frontend --disable-gtktest --disable-analyzer-hooks
  deps_make_install mpglib libmp3lame include
}

# libsndfile carries its own GSM 06.10 code under libgsm's function names; the
# two cannot be linked into one program. Its copy is renamed (sf_gsm_...):
# synthplay decodes GSM with libgsm itself, as on Linux.
deps_build_libsndfile() {
  deps_cmake -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF -DENABLE_CPACK=OFF \
    -DENABLE_EXTERNAL_LIBS=ON -DENABLE_MPEG=ON -DINSTALL_MANPAGES=OFF -DBUILD_REGTEST=OFF \
    -DCMAKE_C_FLAGS="-DFLAC__NO_DLL"
  local lib=$prefix/lib/libsndfile.a
  $NM --defined-only -g "$lib" | awk '$3 ~ /^[Gg]sm_/ { print $3, "sf_" $3 }' | sort -u >build-windows/gsm.syms
  $host-objcopy --redefine-syms=build-windows/gsm.syms "$lib"
}

# Double precision only (synthplay's), with the SIMD kernels Debian's amd64
# build has, so the planner picks the same ones. MinGW's C library has no
# aligned malloc that FFTW knows, so FFTW aligns its buffers itself.
deps_build_fftw3() {
  deps_configure --disable-fortran --disable-doc --disable-threads --disable-openmp --disable-mpi \
    --enable-sse2 --enable-avx --with-our-malloc
  local dir
  for dir in support kernel simd-support dft rdft reodft api; do make -C "$dir" -j"$jobs"; done
  make -j"$jobs" libfftw3.la
  make install-libLTLIBRARIES install-pkgconfigDATA
  make -C api install
}

deps_build_libpng1.6() {
  deps_configure
  make -j"$jobs" install bin_PROGRAMS= dist_man_MANS=
}

# soxr installs no pkg-config file of its own.
deps_build_libsoxr() {
  deps_cmake -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF -DWITH_OPENMP=OFF -DWITH_LSR_BINDINGS=OFF \
    -DDOC_INSTALL_DIR=share/doc/soxr
  cat >"$prefix/lib/pkgconfig/soxr.pc" <<PC
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: soxr
Description: High quality, one-dimensional sample-rate conversion library
Version: $(deps_upstream "${deps_version[libsoxr]}")
Libs: -L\${libdir} -lsoxr
Libs.private: -lm
Cflags: -I\${includedir}
PC
}

# SDL2 for sound only: no video, input devices or render. Its dynamic API
# (loading a newer SDL2.dll over the built-in one) is off: the exe carries
# all of it. The program keeps its own console main(), so sdl2.pc links
# neither SDL2main nor -mwindows and defines SDL_MAIN_HANDLED.
deps_build_libsdl2() {
  sed -i 's/^#define SDL_DYNAMIC_API 1$/#define SDL_DYNAMIC_API 0/' src/dynapi/SDL_dynapi.h
  grep -q '^#define SDL_DYNAMIC_API 0$' src/dynapi/SDL_dynapi.h
  deps_cmake -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF -DSDL2_DISABLE_SDL2MAIN=ON \
    -DSDL_VIDEO=OFF -DSDL_RENDER=OFF -DSDL_JOYSTICK=OFF -DSDL_HAPTIC=OFF -DSDL_HIDAPI=OFF \
    -DSDL_SENSOR=OFF -DSDL_POWER=OFF -DSDL_VULKAN=OFF -DSDL_OPENGL=OFF -DSDL_OPENGLES=OFF \
    -DSDL_DIRECTX=ON -DSDL_WASAPI=ON -DSDL_RENDER_D3D=OFF -DSDL_STATIC_PIC=OFF
  sed -i -e 's/-lmingw32 *//g; s/-lSDL2main *//g; s/-mwindows *//g' \
    -e 's/^Cflags:.*/& -DSDL_MAIN_HANDLED/' "$prefix/lib/pkgconfig/sdl2.pc"
}

# Header-only: Debian's own copy, with its CMake package file.
deps_build_cli11() {
  mkdir -p "$prefix/include" "$prefix/share/cmake"
  cp -r /usr/include/CLI "$prefix/include/"
  cp -r /usr/share/cmake/CLI11 "$prefix/share/cmake/"
}

# Debian's GoogleTest sources, for the cross-built test suite.
deps_build_googletest() {
  cp -r /usr/src/googletest/. .
  deps_cmake -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=OFF
}

# Two lanes of builds run side by side: configure scripts run one test at a
# time, so one lane configures while the other compiles. The first lane holds
# libsndfile's codecs, which libsndfile then links.
deps_lane_codecs=(libogg libvorbis flac opus mpg123 lame)
deps_lane_others=(fftw3 libsdl2 libsoxr libpng1.6 libgsm cli11 googletest)

deps_run() {
  local name=$1 dir log=$prefix/.logs/$1.log start=$SECONDS
  if [[ -f $prefix/.stamps/$name ]]; then return 0; fi
  if [[ -n ${deps_version[$name]:-} ]]; then
    dir=$(deps_unpack "$name")
  else
    dir=$cache/work/$name
    rm -rf "$dir" && mkdir -p "$dir"
  fi
  deps_log "building $name ${deps_version[$name]:-}"
  # In the background, so that the first failing command stops the build
  # (errexit does not apply inside an "if" condition).
  (cd "$dir" && set -x && "deps_build_$name") >"$log" 2>&1 &
  if ! wait $!; then
    tail -40 "$log" >&2
    deps_log "building $name failed; the whole log is $log"
    return 1
  fi
  rm -rf "$dir"
  touch "$prefix/.stamps/$name"
  printf '%-12s %4d s\n' "$name" $((SECONDS - start)) | tee -a "$prefix/.timings" >&2
}

deps_lane() {
  local name
  for name in "$@"; do deps_run "$name" || return 1; done
}

stage_deps() {
  if [[ -f $prefix/.complete ]]; then
    deps_log "$prefix is complete"
    return 0
  fi
  mkdir -p "$prefix/.stamps" "$prefix/.logs" "$prefix/lib/pkgconfig" "$prefix/include"
  deps_environment
  local start=$SECONDS codecs others failed=0
  deps_lane "${deps_lane_codecs[@]}" &
  codecs=$!
  deps_lane "${deps_lane_others[@]}" &
  others=$!
  wait "$codecs" || failed=1
  wait "$others" || failed=1
  ((failed == 0)) || return 1
  deps_run libsndfile
  # libtool's archives name absolute paths and add nothing to a static link.
  find "$prefix/lib" -name '*.la' -delete
  printf '%s' "$deps_versions" >"$prefix/versions.txt"
  deps_log "all built in $((SECONDS - start)) s into $prefix"
  touch "$prefix/.complete"
}
