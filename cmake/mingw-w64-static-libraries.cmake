# Makes find_library take static archives only when cross-compiling for Windows.
# CMake's Windows platform files list import libraries (.dll.a) first after the
# toolchain file has been read, so the choice is made again here, once they
# have been (the toolchain file names this file as the rules override).
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
