# SPDX-License-Identifier: LGPL-2.1-or-later
# libFuzzer targets; with another compiler than clang these functions add nothing. Seeds live
# in fuzz/seeds/<target>/, a dictionary, when there is one, in fuzz/dicts/<target>.dict;
# tools/fuzz/run-fuzzers.sh finds both by the target's name.
#
# kordal_add_fuzzer(<name> SOURCES ... LIBRARIES ... [INCLUDES ...])
# kordal_fuzz_instrument(<library>...): coverage feedback from inside a library, not only from
#   the harness.

function(kordal_add_fuzzer name)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;LIBRARIES;INCLUDES" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/fuzz/common ${F_INCLUDES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${F_LIBRARIES})
endfunction()

function(kordal_fuzz_instrument)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    return()
  endif()
  foreach(library ${ARGN})
    target_compile_options(${library} PRIVATE -fsanitize=fuzzer-no-link)
  endforeach()
endfunction()
