# Finds a library through pkg-config as the target PkgConfig::NAME. A Windows
# build links everything statically, so there the target carries what
# `pkg-config --static` lists: the library's own dependencies too.
find_package(PkgConfig REQUIRED)

function(synthplay_dependency name module)
  if(NOT WIN32)
    pkg_check_modules(${name} REQUIRED IMPORTED_TARGET ${module})
    return()
  endif()
  pkg_check_modules(${name} REQUIRED ${module})
  add_library(PkgConfig::${name} INTERFACE IMPORTED GLOBAL)
  set_target_properties(PkgConfig::${name} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${${name}_STATIC_INCLUDE_DIRS}"
    INTERFACE_COMPILE_OPTIONS "${${name}_STATIC_CFLAGS_OTHER}"
    INTERFACE_LINK_LIBRARIES "${${name}_STATIC_LDFLAGS}")
endfunction()

# A header-only library as NAME::NAME: its CMake package where one is
# installed, else the folder holding `header` (a cross build's prefix carries
# the headers alone).
function(synthplay_header_library name header)
  find_package(${name} CONFIG QUIET)
  if(TARGET ${name}::${name})
    return()
  endif()
  find_path(${name}_INCLUDE_DIR ${header} REQUIRED)
  add_library(${name}::${name} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${name}::${name} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${${name}_INCLUDE_DIR}")
endfunction()
