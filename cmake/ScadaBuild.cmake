# Shared build settings: warnings, sanitizers, ccache, precompiled headers and
# the helpers that turn a folder of sources into a library or a set of tests.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  # Precompiled headers need these or ccache never hits.
  set(ENV{CCACHE_SLOPPINESS} "pch_defines,time_macros,include_file_mtime,include_file_ctime")
  set(SCADA_CCACHE_ENV "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
      # Paths relative to the source tree, so that two checkouts share hits.
      "CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}" CCACHE_NOHASHDIR=1)
  set(CMAKE_C_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env ${SCADA_CCACHE_ENV} ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env ${SCADA_CCACHE_ENV} ${CCACHE_PROGRAM})
endif()

add_compile_options(-Wall -Wextra)
# Stack traces in the log need the symbols of the executable itself.
add_link_options(-rdynamic)

if(SCADA_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(SCADA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# One static library per Src/<folder>; sources are picked up by glob so that
# adding a unit does not mean editing the build.
function(scada_library name)
  cmake_parse_arguments(ARG "" "" "LIBS;PCH" ${ARGN})
  # Sources sit in folders by concern below the library's folder; includes
  # name the folder from the library's root ("tags/HWTags.h").
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h
       ${CMAKE_CURRENT_SOURCE_DIR}/*.c ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
  add_library(${name} STATIC ${_srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  if(ARG_PCH)
    target_precompile_headers(${name} PRIVATE ${ARG_PCH})
  endif()
endfunction()

set(SCADA_PCH_HEADERS
    <string> <string_view> <vector> <map> <memory> <mutex> <functional> <algorithm>
    <cstdint> <stdexcept> <QObject> <QString> <QVariant> <QMetaProperty>)
