# SPDX-License-Identifier: LGPL-2.1-or-later
# Embedding resource files in a program.
#
#   kordal_add_resources(<target> ENTRIES "<type>:<name>:<file>" ...)
#
# <type> and <name> are decimal ids ("10" is raw data, "135") or texts ("BIN"); <file> is
# relative to the calling CMakeLists.txt unless absolute. At build time the rcgen tool turns
# the files into a C++ source whose bytes register with the platform layer when the program
# loads, so FindResourceW(nullptr, MAKEINTRESOURCEW(135), L"BIN") and friends find them. The
# source is regenerated when a file or rcgen changes. Example:
#
#   (cmake/KordalResources.cmake is included once by the top-level CMakeLists.txt)
#   kordal_add_resources(upgrade ENTRIES
#     "BIN:135:${CMAKE_CURRENT_BINARY_DIR}/firmware.bin"
#     "10:134:data/revision.txt"
#     "10:1135:data/edition.txt")
#
# For a static library the generated object is handed to every program that links the
# library (an archive member nobody refers to would be dropped by the linker); call the
# function once per target.
function(kordal_add_resources target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "ENTRIES")
  if(NOT ARG_ENTRIES)
    message(FATAL_ERROR "kordal_add_resources(${target}): no ENTRIES")
  endif()
  set(entries "")
  set(files "")
  foreach(entry IN LISTS ARG_ENTRIES)
    if(NOT entry MATCHES "^([^:]+):([^:]+):(.+)$")
      message(FATAL_ERROR "kordal_add_resources(${target}): '${entry}' is not <type>:<name>:<file>")
    endif()
    set(file "${CMAKE_MATCH_3}")
    if(NOT IS_ABSOLUTE "${file}")
      set(file "${CMAKE_CURRENT_SOURCE_DIR}/${file}")
    endif()
    list(APPEND entries "${CMAKE_MATCH_1}:${CMAKE_MATCH_2}:${file}")
    list(APPEND files "${file}")
  endforeach()

  set(output "${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.cpp")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND rcgen "${output}" ${entries}
    DEPENDS rcgen ${files}
    COMMENT "Embedding resources of ${target}"
    VERBATIM)

  get_target_property(type ${target} TYPE)
  if(type STREQUAL "STATIC_LIBRARY")
    add_library(${target}_resources OBJECT "${output}")
    target_link_libraries(${target}_resources PRIVATE kordalplatform)
    target_link_libraries(${target} INTERFACE $<TARGET_OBJECTS:${target}_resources>)
    target_link_libraries(${target} PUBLIC kordalplatform)
  else()
    target_sources(${target} PRIVATE "${output}")
    target_link_libraries(${target} PRIVATE kordalplatform)
  endif()
endfunction()
