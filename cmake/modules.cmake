# qz_add_module(<target> <folder> [LIBS <libraries>...])
# Builds every .cpp of <folder> (but main.cpp) into an OBJECT library.
# <target>_deps carries the include path and the libraries, so that users of
# the objects link what they need. A folder without sources yet adds nothing.
set(QZ_MODULES "")

# The standard headers nearly every source reaches through the engine's own
# headers, parsed once a target instead of once a source.
set(QZ_PCH_HEADERS <algorithm> <atomic> <chrono> <cmath> <condition_variable> <cstdint> <cstdio> <cstdlib>
  <cstring> <functional> <limits> <memory> <mutex> <new> <sstream> <string> <string_view> <thread>
  <type_traits> <utility> <vector>)
option(QZ_PCH "precompile the common standard headers" ON)
function(qz_precompile target)
  if(QZ_PCH)
    target_precompile_headers(${target} PRIVATE ${QZ_PCH_HEADERS} ${ARGN})
  endif()
endfunction()
function(qz_add_module target folder)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_library(${target}_deps INTERFACE)
  target_include_directories(${target}_deps INTERFACE ${PROJECT_SOURCE_DIR} ${CIMG_INCLUDE_DIR})
  target_compile_definitions(${target}_deps INTERFACE cimg_display=0 cimg_use_vt100=0)
  target_link_libraries(${target}_deps INTERFACE ${ARG_LIBS})
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(sources)
    add_library(${target} OBJECT ${sources})
    target_link_libraries(${target} PUBLIC ${target}_deps)
    qz_precompile(${target})
    list(APPEND QZ_MODULES ${target})
    set(QZ_MODULES ${QZ_MODULES} PARENT_SCOPE)
  else()
    # Keep the name usable by tests before the folder has sources.
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE ${target}_deps)
  endif()
  # A module links what all modules below it would give it; the objects of
  # the other modules come in through qz_all.
endfunction()

# The modules a test, benchmark or fuzz target of one area links: its own
# and those below it, never those above, so that work in progress in one
# area does not stop another area from building.
function(qz_area_modules area out)
  set(platform qz_platform)
  set(lzham qz_lzham)
  set(bcn qz_bcn)
  set(etc2 qz_etc2)
  set(basis qz_basis)
  set(base qz_platform qz_lzham qz_base)
  set(property ${base} qz_property)
  set(texture ${property} qz_bcn qz_etc2 qz_basis qz_texture)
  set(geometry ${texture} qz_geometry)
  set(scenery ${geometry} qz_scenery)
  set(converter ${scenery} qz_converter)
  if(NOT DEFINED ${area})
    message(FATAL_ERROR "unknown area '${area}'")
  endif()
  set(${out} ${${area}} PARENT_SCOPE)
endfunction()
