# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 posix-thread compilers.
#
# Usage: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#              -DSYNTHPLAY_WINDOWS_PREFIX=<folder the dependencies were built into>
# tools/windows/build.sh builds that folder and passes it in.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_mingw x86_64-w64-mingw32)
# The posix flavour of the compilers carries std::thread and std::mutex (the
# win32 flavour has neither in g++ 12).
set(CMAKE_C_COMPILER ${_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_mingw}-windres)
set(CMAKE_AR ${_mingw}-ar CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${_mingw}-ranlib CACHE FILEPATH "Archive indexer")
# Programs built while cross-compiling (generators, table makers) cannot run
# on the build machine without Wine; a project that runs them at build time
# sets CMAKE_CROSSCOMPILING_EMULATOR itself.

# The prefix is read from the environment too: try_compile projects inherit
# the environment but not the cache.
if(NOT SYNTHPLAY_WINDOWS_PREFIX AND DEFINED ENV{SYNTHPLAY_WINDOWS_PREFIX})
  set(SYNTHPLAY_WINDOWS_PREFIX "$ENV{SYNTHPLAY_WINDOWS_PREFIX}")
endif()
if(SYNTHPLAY_WINDOWS_PREFIX)
  set(ENV{SYNTHPLAY_WINDOWS_PREFIX} "${SYNTHPLAY_WINDOWS_PREFIX}")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SYNTHPLAY_WINDOWS_PREFIX)

# Libraries, headers and package files come from the dependency prefix and the
# MinGW runtime only, never from the build machine's /usr.
set(CMAKE_FIND_ROOT_PATH ${SYNTHPLAY_WINDOWS_PREFIX} /usr/${_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The prefix holds static libraries only; zlib from the MinGW runtime comes as
# both libz.a and an import library (zlib1.dll), and the static one is the one
# wanted. The platform files reset the suffixes after this file, so the
# override file sets them again.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(CMAKE_FIND_LIBRARY_PREFIXES lib)
set(CMAKE_USER_MAKE_RULES_OVERRIDE ${CMAKE_CURRENT_LIST_DIR}/mingw-w64-static-libraries.cmake)

set(ENV{PKG_CONFIG_LIBDIR} "${SYNTHPLAY_WINDOWS_PREFIX}/lib/pkgconfig:/usr/${_mingw}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
# Every library is static, so each pkg-config query asks for the private
# dependencies too (a static libsndfile needs FLAC, Vorbis, Opus... on the link
# line); pkg_check_modules' plain flags then link completely.
set(PKG_CONFIG_ARGN --static)

# No MinGW DLL beside the exe: libgcc, libstdc++ and winpthread go inside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
