# cmake -DSOURCE=<checkout> -DTARGETS=<layering-targets.txt> -P CheckLayers.cmake
# Fails with a list of every include or target dependency that goes against the layers:
#   delphi/   the ground floor: includes nothing of ours above it (engine/, registry/, patches/, ...)
#   engine/   stands on delphi/ only
#   registry/, patches/, dotnet/ above the engine; startup/, installer/ and tools/ use what they
#   need; none of these (nor bench/) includes anything of standin/ or tests/;
#   no product target depends on a target of standin/ or tests/.
set(_rules
  "delphi:engine/|registry/|patches/|dotnet/|startup/|installer/|tools/|standin/|tests/|bench/"
  "engine:registry/|patches/|dotnet/|startup/|installer/|tools/|standin/|tests/|bench/"
  "registry:startup/|installer/|tools/|standin/|tests/|bench/"
  "patches:startup/|installer/|tools/|standin/|tests/|bench/"
  "dotnet:startup/|installer/|tools/|standin/|tests/|bench/"
  "startup:standin/|tests/|bench/"
  "installer:standin/|tests/|bench/"
  "tools:standin/|tests/|bench/"
  "bench:tests/")
set(_faults)
foreach(rule IN LISTS _rules)
  string(REPLACE ":" ";" _parts "${rule}")
  list(GET _parts 0 _folder)
  list(GET _parts 1 _banned)
  file(GLOB_RECURSE _files ${SOURCE}/${_folder}/*.h ${SOURCE}/${_folder}/*.cpp ${SOURCE}/${_folder}/*.inc
       ${SOURCE}/${_folder}/*.S)
  foreach(f IN LISTS _files)
    file(STRINGS ${f} _includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"(${_banned})")
    foreach(line IN LISTS _includes)
      file(RELATIVE_PATH _rel ${SOURCE} ${f})
      string(STRIP "${line}" line)
      list(APPEND _faults "${_rel}: ${line}")
    endforeach()
  endforeach()
endforeach()

if(NOT EXISTS ${TARGETS})
  message(FATAL_ERROR "no target list at ${TARGETS}: configure the build first")
endif()
file(STRINGS ${TARGETS} _deps)
foreach(line IN LISTS _deps)
  string(REPLACE " " ";" _parts "${line}")
  list(GET _parts 0 _product)
  list(GET _parts 1 _dep)
  list(GET _parts 2 _dir)
  if(_dir MATCHES "^(standin|tests)(/|$)")
    list(APPEND _faults "target ${_product} depends on ${_dep} (${_dir})")
  endif()
endforeach()

if(_faults)
  list(JOIN _faults "\n  " _text)
  message(FATAL_ERROR "against the layers:\n  ${_text}")
endif()
list(LENGTH _deps _n)
message(STATUS "layers hold (${_n} product dependencies checked)")
