# Test support for tests that run the stand-in IDE or touch loaded host code.
#   include(${CMAKE_SOURCE_DIR}/tests/support/Support.cmake)
#   brevanto_bds_test(<name> SOURCES ... [LIBS ...] [DEPENDS ...] [TIMEOUT s])
# is brevanto_test plus: the support library (tests/support/BdsRunner.h, CodeSites.h), the stand-in
# IDE built first, and a Wine prefix of its own under the build tree, made anew at every run.
# A setup test removes the old prefix and boots the new one with its output detached (Wine's
# service processes outlive a test and would otherwise hold CTest's output pipe open); a
# cleanup test stops that prefix's wineserver and its processes afterwards and removes the prefix
# (about 0.6 GB each; BREVANTO_KEEP_PREFIXES=1 keeps them for a look after a failure).
include_guard(GLOBAL)

set(_support_dir ${CMAKE_CURRENT_LIST_DIR})
add_library(brevanto_test_support STATIC ${_support_dir}/BdsRunner.cpp ${_support_dir}/CodeSites.cpp
            ${_support_dir}/WindowTest.cpp ${_support_dir}/BmpFile.cpp)
target_include_directories(brevanto_test_support PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(brevanto_test_support PUBLIC brevanto_workbench advapi32)
# For tests that install patch units against the stand-in modules (PatchFixture.h).
add_library(brevanto_patch_test_support STATIC ${_support_dir}/PatchFixture.cpp ${_support_dir}/VclHost.cpp)
target_link_libraries(brevanto_patch_test_support PUBLIC brevanto_test_support brevanto_registry)

function(brevanto_bds_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;DEPENDS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  brevanto_test(${name} SOURCES ${T_SOURCES} LIBS brevanto_test_support ${T_LIBS}
                DEPENDS brevanto_standin_ide ${T_DEPENDS} TIMEOUT ${T_TIMEOUT})
  if(NOT TEST ${name})
    return()  # skipped by brevanto_test (sources not written yet)
  endif()
  set(_prefix ${CMAKE_BINARY_DIR}/tests/prefixes/${name})
  set(_wine_run ${CMAKE_SOURCE_DIR}/scripts/wine-run)
  add_test(NAME ${name}_prefix_setup
    COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${_prefix} BREVANTO_BUILD=${CMAKE_BINARY_DIR}
      sh -c "wineserver -k >/dev/null 2>&1; rm -rf \"$WINEPREFIX\" && \"$0\" cmd /c exit 0 </dev/null >/dev/null 2>&1"
      ${_wine_run})
  add_test(NAME ${name}_prefix_cleanup
    COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${_prefix}
      sh -c "wineserver -k >/dev/null 2>&1; wineserver -w >/dev/null 2>&1; [ -n \"$BREVANTO_KEEP_PREFIXES\" ] || rm -rf \"$WINEPREFIX\" \"$WINEPREFIX.lock\"; exit 0")
  set_tests_properties(${name}_prefix_setup PROPERTIES FIXTURES_SETUP ${name}_prefix TIMEOUT 300)
  set_tests_properties(${name}_prefix_cleanup PROPERTIES FIXTURES_CLEANUP ${name}_prefix)
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED ${name}_prefix
                       ENVIRONMENT_MODIFICATION "WINEPREFIX=set:${_prefix}")
endfunction()

# brevanto_window_test(<name> SOURCES ... [LIBS ...] [DEPENDS ...]): a test executable that shows
# real windows, run by run-window-test.sh under a virtual display in a Wine prefix of its own
# (screenshots land in the build tree as <name>-<shot>.png); skipped without xvfb-run.
function(brevanto_window_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;DEPENDS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${BREVANTO_TEST_DIR})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE brevanto_test_support ${T_LIBS} GTest::gtest_main)
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  add_test(NAME ${name}
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/support/run-window-test.sh ${CMAKE_SOURCE_DIR}/scripts/wine-run $<TARGET_FILE:${name}>
            ${CMAKE_CURRENT_BINARY_DIR}/${name} ${name}-)
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 240
    ENVIRONMENT "BREVANTO_BUILD=${CMAKE_BINARY_DIR}")
endfunction()
