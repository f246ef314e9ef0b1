# One static library per layer folder, named ore_<folder>.
#
# A layer's headers are reached as "<folder>/<file>.h" through an include
# directory of its own that holds only a link to that folder. A target sees
# the directories of the layers it links (and of those below them), never
# the source root: a header of a higher layer is not on the path, so an
# upward include does not compile.
#
#   orehound_layer(NAME SOURCES src... DEPS ore_lower... [LIBS other...])
function(orehound_layer name)
  cmake_parse_arguments(L "" "" "SOURCES;DEPS;LIBS" ${ARGN})
  set(inc ${CMAKE_BINARY_DIR}/layers/${name})
  file(MAKE_DIRECTORY ${inc})
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${name} ${inc}/${name} SYMBOLIC)
  add_library(ore_${name} STATIC ${L_SOURCES})
  target_include_directories(ore_${name} PUBLIC ${inc})
  target_link_libraries(ore_${name} PUBLIC ${L_DEPS} ${L_LIBS} PRIVATE orehound_flags)
endfunction()
