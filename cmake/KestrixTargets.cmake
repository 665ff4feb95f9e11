# Helpers for the targets of every tree.

# The suffix of the per-OS source files of this tree (name_${KX_OS}.cpp).
if(WIN32)
  set(KX_OS win32)
else()
  set(KX_OS posix)
endif()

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

# Exit code of a test program in which every test that ran was skipped
# (testing/support/TestMain.cpp); CTest then counts the entry as skipped.
set(KX_TEST_SKIP_EXIT_CODE 77)

# A CTest entry that stands for tests this tree cannot run (e.g. without the
# other bitness's tree, KESTRIX_PEER_BIN): it prints why and shows as skipped,
# so that the tests do not silently vanish from the run.
# kx_add_skipped_entry(NAME REASON)
function(kx_add_skipped_entry name reason)
  add_test(NAME ${name} COMMAND /bin/sh -c "echo 'skipped: ${reason}'; exit ${KX_TEST_SKIP_EXIT_CODE}")
  set_tests_properties(${name} PROPERTIES TIMEOUT 10 LABELS "${KESTRIX_TREE}"
    SKIP_RETURN_CODE ${KX_TEST_SKIP_EXIT_CODE})
endfunction()

# A GoogleTest program registered with CTest; Windows ones run under Wine.
# kx_add_gtest(NAME SOURCES ... [LIBS ...] [TIMEOUT s] [LABELS ...])
# The program uses the shared test main (kx_testmain): when every test that
# ran was skipped, CTest shows the entry as skipped, with the reasons in its
# output; a program that skips only some of its cases passes.
# XVFB: on X11 each run of the program (its own entry and its parts) gets a
# private Xvfb server (tools/with-xvfb.sh).
function(kx_add_gtest name)
  cmake_parse_arguments(T "XVFB" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} kx_testmain)
  if(T_XVFB AND NOT WIN32)
    set_property(TARGET ${name} PROPERTY KX_XVFB ON)
    add_test(NAME ${name} COMMAND ${KESTRIX_ROOT}/tools/with-xvfb.sh $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT}
    LABELS "${KESTRIX_TREE};${T_LABELS}" SKIP_RETURN_CODE ${KX_TEST_SKIP_EXIT_CODE})
endfunction()

# A CTest entry of its own for some cases of a kx_add_gtest program, which its
# main entry then leaves out: for cases that wait out long time-outs (they run
# beside the rest) and for cases that can skip themselves (so that CTest shows
# the skip instead of a pass of the whole program).
# kx_add_gtest_part(ENTRY PROGRAM program FILTER gtest-filter [TIMEOUT s] [COST n]
#                   [RESOURCE_LOCK lock] [XVFB])   (XVFB: this part alone under Xvfb)
function(kx_add_gtest_part entry)
  cmake_parse_arguments(T "XVFB" "PROGRAM;FILTER;TIMEOUT;COST;RESOURCE_LOCK" "" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  get_property(xvfb TARGET ${T_PROGRAM} PROPERTY KX_XVFB)
  if(xvfb OR (T_XVFB AND NOT WIN32))
    add_test(NAME ${entry} COMMAND ${KESTRIX_ROOT}/tools/with-xvfb.sh $<TARGET_FILE:${T_PROGRAM}>
             --gtest_filter=${T_FILTER})
  else()
    add_test(NAME ${entry} COMMAND ${T_PROGRAM} --gtest_filter=${T_FILTER})
  endif()
  set_tests_properties(${entry} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${KESTRIX_TREE}"
    SKIP_RETURN_CODE ${KX_TEST_SKIP_EXIT_CODE})
  if(T_COST)
    set_tests_properties(${entry} PROPERTIES COST ${T_COST})
  endif()
  if(T_RESOURCE_LOCK)
    set_tests_properties(${entry} PROPERTIES RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  # The program's own entry runs every case but these.
  get_property(excluded TARGET ${T_PROGRAM} PROPERTY KX_SEPARATE_CASES)
  if(excluded)
    set(excluded "${excluded}:${T_FILTER}")
  else()
    set(excluded "${T_FILTER}")
  endif()
  set_property(TARGET ${T_PROGRAM} PROPERTY KX_SEPARATE_CASES "${excluded}")
  set_tests_properties(${T_PROGRAM} PROPERTIES ENVIRONMENT "GTEST_FILTER=-${excluded}")
endfunction()
