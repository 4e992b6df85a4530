# brevanto_core: all plug-in units. The main unit (DllMain, exports) is the DLL's own source,
# so a test can link the units without loading the whole plug-in.
set(_root ${CMAKE_SOURCE_DIR})
file(GLOB _core_sources CONFIGURE_DEPENDS
  ${_root}/delphi/*.cpp ${_root}/delphi/*.S
  ${_root}/engine/*.cpp ${_root}/engine/*.S
  ${_root}/registry/*.cpp ${_root}/registry/*.S
  ${_root}/patches/*/*.cpp ${_root}/patches/*/*.S
  ${_root}/dotnet/*.cpp ${_root}/dotnet/*.S)
list(FILTER _core_sources EXCLUDE REGEX "/registry/BrevantoMain\\.cpp$")
# An empty unit keeps the library valid while folders are still empty.
file(WRITE ${CMAKE_BINARY_DIR}/brevanto_core_anchor.cpp "// generated\n")
add_library(brevanto_core STATIC ${_core_sources} ${CMAKE_BINARY_DIR}/brevanto_core_anchor.cpp)
target_include_directories(brevanto_core PUBLIC ${_root})
get_property(_host_imports GLOBAL PROPERTY BREVANTO_PLUGIN_IMPORTS)
target_link_libraries(brevanto_core PUBLIC ${_host_imports} $<$<TARGET_EXISTS:zlib_static>:zlib_static>)

add_library(Brevanto SHARED ${_root}/registry/BrevantoMain.cpp ${_root}/registry/Brevanto.def)
set_target_properties(Brevanto PROPERTIES PREFIX "" OUTPUT_NAME Brevanto SUFFIX .dll
  RUNTIME_OUTPUT_DIRECTORY ${BREVANTO_OUT_DIR} ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
target_link_libraries(Brevanto PRIVATE -Wl,--whole-archive brevanto_core -Wl,--no-whole-archive
  ${_host_imports})
target_link_options(Brevanto PRIVATE -Wl,--enable-stdcall-fixup)
