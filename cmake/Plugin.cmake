# The plug-in's units, one static library per folder so a test links only what it exercises:
#   brevanto_delphi_kernel  delphi/ (the units delphi/CMakeLists.txt names)  the host ABI that
#                     needs only kernel32: SEH frames, FaultGuard, the engine's error type
#   brevanto_delphi   delphi/     the rest of the host ABI (needs the host's run-time library)
#   brevanto_engine   engine/     patch engine (uses only brevanto_delphi_kernel: it imports
#                                 nothing of the host)
#   brevanto_registry registry/   patch registry and lifecycle (uses engine)
#   brevanto_patches  patches/*/, dotnet/   every patch unit (uses registry)
# brevanto_core names them all. Brevanto.dll links them whole, plus the main unit
# (registry/BrevantoMain.cpp: DllMain, exports) and the unit table (registry/UnitTable.cpp),
# which are the DLL's own sources so a test can install one unit without the whole plug-in.
set(_root ${CMAKE_SOURCE_DIR})
get_property(_host_imports GLOBAL PROPERTY BREVANTO_PLUGIN_IMPORTS)
get_property(_kernel_units GLOBAL PROPERTY BREVANTO_DELPHI_KERNEL_UNITS)
list(TRANSFORM _kernel_units PREPEND ${_root}/delphi/)

# _brevanto_unit_lib(<name> [ONLY files...] [EXCLUDE files...] DIRS folders...)
function(_brevanto_unit_lib name)
  cmake_parse_arguments(U "" "" "ONLY;EXCLUDE;DIRS" ${ARGN})
  set(_srcs ${U_ONLY})
  if(NOT U_ONLY)
    foreach(dir IN LISTS U_DIRS)
      file(GLOB _found CONFIGURE_DEPENDS ${_root}/${dir}/*.cpp ${_root}/${dir}/*.S)
      list(APPEND _srcs ${_found})
    endforeach()
    list(FILTER _srcs EXCLUDE REGEX "/registry/(BrevantoMain|UnitTable)\\.cpp$")
    if(U_EXCLUDE)
      list(REMOVE_ITEM _srcs ${U_EXCLUDE})
    endif()
  endif()
  # An empty unit keeps the library valid while its folders are still empty. Written only when
  # missing, so a new configure leaves it (and what links it) untouched.
  set(_anchor ${CMAKE_BINARY_DIR}/${name}_anchor.cpp)
  if(NOT EXISTS ${_anchor})
    file(WRITE ${_anchor} "// generated\n")
  endif()
  add_library(${name} STATIC ${_srcs} ${_anchor})
  target_include_directories(${name} PUBLIC ${_root})
endfunction()

_brevanto_unit_lib(brevanto_delphi_kernel ONLY ${_kernel_units})
_brevanto_unit_lib(brevanto_delphi DIRS delphi EXCLUDE ${_kernel_units})
_brevanto_unit_lib(brevanto_engine DIRS engine)
_brevanto_unit_lib(brevanto_registry DIRS registry)
_brevanto_unit_lib(brevanto_patches DIRS patches/compiler patches/ide patches/rtl patches/debugger dotnet)
target_link_libraries(brevanto_delphi PUBLIC brevanto_delphi_kernel ${_host_imports})
target_link_libraries(brevanto_engine PUBLIC brevanto_delphi_kernel)
target_link_libraries(brevanto_registry PUBLIC brevanto_engine brevanto_delphi)
target_link_libraries(brevanto_patches PUBLIC brevanto_registry $<$<TARGET_EXISTS:zlib_static>:zlib_static>)

add_library(brevanto_core INTERFACE)
target_link_libraries(brevanto_core INTERFACE brevanto_patches)

set(_units brevanto_delphi_kernel brevanto_delphi brevanto_engine brevanto_registry brevanto_patches)
set(_main_sources ${_root}/registry/BrevantoMain.cpp ${_root}/registry/Brevanto.def)
if(EXISTS ${_root}/registry/UnitTable.cpp)
  list(APPEND _main_sources ${_root}/registry/UnitTable.cpp)
endif()
add_library(Brevanto SHARED ${_main_sources})
set_target_properties(Brevanto PROPERTIES PREFIX "" OUTPUT_NAME Brevanto SUFFIX .dll
  RUNTIME_OUTPUT_DIRECTORY ${BREVANTO_OUT_DIR} ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
target_include_directories(Brevanto PRIVATE ${_root})
target_link_libraries(Brevanto PRIVATE -Wl,--whole-archive ${_units} -Wl,--no-whole-archive
  ${_host_imports} $<$<TARGET_EXISTS:zlib_static>:zlib_static>)
target_link_options(Brevanto PRIVATE -Wl,--enable-stdcall-fixup)
brevanto_deliverable(Brevanto)
