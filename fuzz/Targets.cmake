# Reads fuzz/targets (the one list of fuzz targets) for the targets themselves and for the
# replay test. Sets
#   QUILLO_FUZZ_TARGETS        the target names
#   QUILLO_FUZZ_CHECK_<name>   the check each runs
#   QUILLO_FUZZ_CHECK_SOURCES  the sources of the checks (every fuzz/*.cpp but the driver)
#   QUILLO_FUZZ_GENERATED_DIR  holds FuzzTargets.inc: QUILLO_FUZZ_TARGET(name, check) lines
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/targets)
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/targets quillo_fuzz_lines REGEX "^[a-z]")
set(QUILLO_FUZZ_TARGETS "")
set(quillo_fuzz_inc "// Made by fuzz/Targets.cmake from fuzz/targets.\n")
foreach(line IN LISTS quillo_fuzz_lines)
  string(REGEX MATCH "^([a-z0-9_]+)[ \t]+([A-Za-z0-9_]+)[ \t]+([0-9]+)[ \t]*$" ok "${line}")
  if(NOT ok)
    message(FATAL_ERROR "fuzz/targets: expected \"name check runs\", got: ${line}")
  endif()
  list(APPEND QUILLO_FUZZ_TARGETS ${CMAKE_MATCH_1})
  set(QUILLO_FUZZ_CHECK_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
  string(APPEND quillo_fuzz_inc "QUILLO_FUZZ_TARGET(${CMAKE_MATCH_1}, ${CMAKE_MATCH_2})\n")
endforeach()
set(QUILLO_FUZZ_GENERATED_DIR ${PROJECT_BINARY_DIR}/fuzz-targets)
file(CONFIGURE OUTPUT ${QUILLO_FUZZ_GENERATED_DIR}/FuzzTargets.inc CONTENT "${quillo_fuzz_inc}")
file(GLOB QUILLO_FUZZ_CHECK_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
list(REMOVE_ITEM QUILLO_FUZZ_CHECK_SOURCES ${CMAKE_CURRENT_LIST_DIR}/FuzzMain.cpp)
