# Helpers that give every module, test and benchmark the same shape.

# brevanto_standin_module(<target> FILE <file name> [DEF <exports.def>] SOURCES ... [LIBS ...])
# A stand-in host module: a DLL named exactly like the host's (coreide140.bpl, dcc140.dll, ...)
# in the stand-in IDE's bin folder. DEF gives its exports (quoted mangled names). The import
# libraries through which code imports the host's routines are made from delphi/imports/.
function(brevanto_standin_module target)
  cmake_parse_arguments(M "" "FILE;DEF" "SOURCES;LIBS" ${ARGN})
  get_filename_component(_stem ${M_FILE} NAME_WLE)
  get_filename_component(_ext ${M_FILE} LAST_EXT)
  add_library(${target} SHARED ${M_SOURCES})
  set_target_properties(${target} PROPERTIES
    PREFIX "" OUTPUT_NAME ${_stem} SUFFIX ${_ext}
    RUNTIME_OUTPUT_DIRECTORY ${BREVANTO_IDE_DIR}
    ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  if(M_DEF)
    target_sources(${target} PRIVATE ${M_DEF})
  endif()
  target_link_libraries(${target} PRIVATE ${M_LIBS})
  target_link_options(${target} PRIVATE -Wl,--enable-stdcall-fixup)
  # A stand-in module that imports another stand-in module needs it at load: build it too, so a
  # test that builds only its own target finds every module it loads.
  foreach(_lib IN LISTS M_LIBS)
    if(_lib MATCHES "^(host|standin)_(.+)_imports$" AND NOT "standin_${CMAKE_MATCH_2}" STREQUAL "${target}")
      add_dependencies(${target} standin_${CMAKE_MATCH_2})
    endif()
  endforeach()
endfunction()

# brevanto_import_library(<target> <imports.def>): an import library from a dlltool alias file
# ("Local == \"@Mangled@Name$qqrv\"" lines), usable with target_link_libraries. Also
# <target>_delay, the same imports loaded on first call: a program linked with it starts without
# the host module (BrevantoCheck links the patch units but never calls the host).
function(brevanto_import_library target def)
  get_filename_component(_def ${def} ABSOLUTE)
  set(_lib ${CMAKE_CURRENT_BINARY_DIR}/lib${target}.a)
  set(_delay ${CMAKE_CURRENT_BINARY_DIR}/lib${target}_delay.a)
  add_custom_command(OUTPUT ${_lib} ${_delay}
    COMMAND ${CMAKE_DLLTOOL} -d ${_def} -l ${_lib}
    COMMAND ${CMAKE_DLLTOOL} -d ${_def} -y ${_delay}
    DEPENDS ${_def} VERBATIM)
  add_custom_target(${target}_gen DEPENDS ${_lib} ${_delay})
  add_library(${target} INTERFACE)
  target_link_libraries(${target} INTERFACE ${_lib})
  add_dependencies(${target} ${target}_gen)
  add_library(${target}_delay INTERFACE)
  target_link_libraries(${target}_delay INTERFACE ${_delay} delayimp)
  add_dependencies(${target}_delay ${target}_gen)
endfunction()

# brevanto_test(<name> SOURCES ... [LIBS ...] [DEPENDS targets...] [TIMEOUT s])
# One GoogleTest executable per area, run by CTest through Wine.
function(brevanto_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;DEPENDS" ${ARGN})
  # While a test is being written its sources may not all exist yet; skip it then (a warning),
  # so other work still configures. Under CI a missing source is an error.
  foreach(src IN LISTS T_SOURCES)
    if(NOT IS_ABSOLUTE ${src})
      set(src ${CMAKE_CURRENT_SOURCE_DIR}/${src})
    endif()
    if(NOT EXISTS ${src})
      if(DEFINED ENV{CI})
        message(FATAL_ERROR "${name}: missing source ${src}")
      endif()
      message(WARNING "${name}: skipped, missing source ${src}")
      return()
    endif()
  endforeach()
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${BREVANTO_TEST_DIR})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main)
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "BREVANTO_BUILD=${CMAKE_BINARY_DIR}")
endfunction()

# brevanto_bench(<name> SOURCES ... [LIBS ...] [DEPENDS ...]): a benchmark run by the `bench` target.
function(brevanto_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS;DEPENDS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${BREVANTO_BENCH_DIR})
  target_link_libraries(${name} PRIVATE brevanto_bench_harness ${B_LIBS})
  if(B_DEPENDS)
    add_dependencies(${name} ${B_DEPENDS})
  endif()
  set_property(GLOBAL APPEND PROPERTY BREVANTO_BENCHES ${name})
endfunction()

# brevanto_add_subfolders(): add_subdirectory for every folder below the current one that has a
# CMakeLists.txt, in name order (stand-in modules, test areas, benchmark areas).
function(brevanto_add_subfolders)
  file(GLOB _dirs LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _dirs)
  foreach(dir IN LISTS _dirs)
    if(IS_DIRECTORY ${dir} AND EXISTS ${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# brevanto_deliverable(<target>): a file that ships. It is linked with its debug information, which
# then moves into <file>.debug beside it in the build folder; the file itself is stripped and names
# its debug file by debug link (a debugger looking at the file finds it there).
function(brevanto_deliverable target)
  set(_file $<TARGET_FILE:${target}>)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug ${_file} ${_file}.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=${_file}.debug ${_file}
    VERBATIM)
endfunction()
