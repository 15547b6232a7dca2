# The song text tools, the embedded song, and the synthplay program.

# Song text compiler and decompiler.
file(GLOB SONGTEXT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/songtext/*.cpp)
add_library(synthplay_songtext STATIC ${SONGTEXT_SOURCES})
target_link_libraries(synthplay_songtext PUBLIC synthplay_core PkgConfig::SNDFILE)

add_executable(songc ${CMAKE_SOURCE_DIR}/tools/songc.cpp)
target_link_libraries(songc PRIVATE synthplay_songtext)

# The drum samples are synthesised at build time, then the song text is
# compiled and embedded as a byte array.
add_executable(drumgen ${CMAKE_SOURCE_DIR}/tools/drumgen.cpp)
target_link_libraries(drumgen PRIVATE PkgConfig::SNDFILE)
set(SAMPLE_DIR ${CMAKE_BINARY_DIR}/samples)
add_custom_command(
  OUTPUT ${SAMPLE_DIR}/stamp
  COMMAND ${CMAKE_COMMAND} -E make_directory ${SAMPLE_DIR}
  COMMAND drumgen ${SAMPLE_DIR}
  COMMAND ${CMAKE_COMMAND} -E touch ${SAMPLE_DIR}/stamp
  DEPENDS drumgen
  COMMENT "Synthesising drum samples")
file(GLOB SONG_TEXT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/data/*.txt)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/song.bin
  COMMAND songc ${CMAKE_SOURCE_DIR}/data/song.txt ${CMAKE_BINARY_DIR}/song.bin ${SAMPLE_DIR}
  DEPENDS songc ${SONG_TEXT_SOURCES} ${SAMPLE_DIR}/stamp
  COMMENT "Compiling the embedded song")
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/embedded_song.cpp
  COMMAND ${CMAKE_COMMAND} -DINPUT=${CMAKE_BINARY_DIR}/song.bin -DOUTPUT=${CMAKE_BINARY_DIR}/embedded_song.cpp
          -DSYMBOL=kEmbeddedSong -P ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
  DEPENDS ${CMAKE_BINARY_DIR}/song.bin ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
  COMMENT "Embedding the song")

# Player shell and command line, as a library so the tests can drive it.
file(GLOB APP_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/app/*.cpp ${CMAKE_SOURCE_DIR}/data/*.cpp)
list(REMOVE_ITEM APP_SOURCES ${CMAKE_SOURCE_DIR}/app/main.cpp)
add_library(synthplay_app STATIC ${APP_SOURCES} ${CMAKE_BINARY_DIR}/embedded_song.cpp)
target_link_libraries(synthplay_app PUBLIC synthplay_songtext PkgConfig::SDL2 PkgConfig::SNDFILE CLI11::CLI11 Threads::Threads)

add_executable(synthplay ${CMAKE_SOURCE_DIR}/app/main.cpp)
target_link_libraries(synthplay PRIVATE synthplay_app)
