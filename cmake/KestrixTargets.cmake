# Helpers for the targets of every tree.

# A plug-in library: no "lib" prefix, only the entry points exported.
function(kx_add_plugin name)
  add_library(${name} MODULE ${ARGN})
  set_target_properties(${name} PROPERTIES PREFIX "")
  if(WIN32)
    set_target_properties(${name} PROPERTIES SUFFIX ".dll")
  else()
    target_link_options(${name} PRIVATE
      "-Wl,--version-script=${KESTRIX_ROOT}/cmake/plugin-exports.map" "-Wl,--no-undefined")
  endif()
endfunction()

# A GoogleTest program registered with CTest; Windows ones run under Wine.
# kx_add_gtest(NAME SOURCES ... [LIBS ...] [TIMEOUT s] [LABELS ...])
function(kx_add_gtest name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT}
    LABELS "${KESTRIX_TREE};${T_LABELS}")
endfunction()
