# SPDX-License-Identifier: LGPL-2.1-or-later
# One CTest entry per case for the test programs that GoogleTest's discovery does not know:
# QtTest programs (one entry per test function) and pytest folders (one entry per collected
# case). The cases are listed when ctest reads its test files, again whenever the program or
# the test sources are newer than the last list, and each entry runs one case through the
# isolation launcher (KordalTestIsolation.cmake), like every other test program.
#
# kordal_discover_qtest(TARGET PREFIX <prefix> [ENVIRONMENT ...] [ENVIRONMENT_MODIFICATION ...]
#                       [LABELS ...] [TIMEOUT <s>])
#   Entries <prefix><function>, each running `TARGET <function>`.
# kordal_discover_pytest(<dir> PREFIX <prefix> PYTHON <interpreter> [ENVIRONMENT ...]
#                        [LABELS ...] [TIMEOUT <s>])
#   Entries <prefix><file>.<case>, each running the one pytest node.

set(_KORDAL_DISCOVERY_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/test-discovery/discover.cmake)

function(_kordal_discovery_file name kind command list_args run_args)
  cmake_parse_arguments(PARSE_ARGV 5 arg "" "TIMEOUT;STAMP_GLOB" "ENVIRONMENT;ENVIRONMENT_MODIFICATION;LABELS;DEPENDS_FILES")
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 120)
  endif()
  set(base ${CMAKE_CURRENT_BINARY_DIR}/${name}_discovery)
  set(content "")
  foreach(var kind command list_args run_args)
    string(APPEND content "set(_kd_${var} [==[${${var}}]==])\n")
  endforeach()
  string(APPEND content "set(_kd_launcher [==[${KORDAL_ISOLATED_RUN}]==])\n")
  string(APPEND content "set(_kd_cmake [==[${CMAKE_COMMAND}]==])\n")
  string(APPEND content "set(_kd_output [==[${base}_tests.cmake]==])\n")
  string(APPEND content "set(_kd_prefix [==[${_kd_prefix}]==])\n")
  string(APPEND content "set(_kd_depends [==[${arg_DEPENDS_FILES}]==])\n")
  foreach(p ENVIRONMENT ENVIRONMENT_MODIFICATION LABELS TIMEOUT)
    string(APPEND content "set(_kd_${p} [==[${arg_${p}}]==])\n")
  endforeach()
  string(APPEND content "include([==[${_KORDAL_DISCOVERY_SCRIPT}]==])\n")
  file(GENERATE OUTPUT ${base}_include.cmake CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${base}_include.cmake)
endfunction()

function(kordal_discover_qtest target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "PREFIX" "")
  set(_kd_prefix ${arg_PREFIX})
  _kordal_discovery_file(${target} qtest "$<TARGET_FILE:${target}>" "-functions" "" ${arg_UNPARSED_ARGUMENTS}
                         DEPENDS_FILES "$<TARGET_FILE:${target}>")
endfunction()

function(kordal_discover_pytest dir)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "PREFIX;PYTHON" "")
  set(_kd_prefix ${arg_PREFIX})
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.py)
  _kordal_discovery_file(python_${arg_PREFIX} pytest "${arg_PYTHON}"
                         "-m;pytest;--collect-only;-q;-p;no:cacheprovider;${dir}"
                         "-m;pytest;-q;-p;no:cacheprovider" ${arg_UNPARSED_ARGUMENTS}
                         DEPENDS_FILES "${sources}")
endfunction()
