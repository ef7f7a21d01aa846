# SPDX-License-Identifier: LGPL-2.1-or-later
# Keeps every test away from the user's own folders and from every other test run: no shared
# named locks, log files, registry files or simulated cards (see isolated-run.sh).
#
# kordal_isolate_test_programs(): every executable made after it in the calling folder and its
# subfolders runs under the launcher, both when ctest runs its tests (add_test with a target,
# gtest_discover_tests) and when GoogleTest lists them at build time. Each run gets a fresh
# private folder.
#
# kordal_isolate_script_tests(DIR): tests whose command is not one of our programs (cmake -P
# scripts) cannot go through the launcher; their user, runtime, state and temporary folders
# point at folders of their own in the build tree, made before each ctest run. Call it
# after the tests are added.

set(KORDAL_ISOLATED_RUN ${CMAKE_BINARY_DIR}/bin/kordal-isolated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/isolated-run.sh ${KORDAL_ISOLATED_RUN} COPYONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                                WORLD_EXECUTE)

macro(kordal_isolate_test_programs)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KORDAL_ISOLATED_RUN})
endmacro()

function(_kordal_collect_tests dir out)
  get_property(tests DIRECTORY ${dir} PROPERTY TESTS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    _kordal_collect_tests(${sub} more)
    list(APPEND tests ${more})
  endforeach()
  set(${out} ${tests} PARENT_SCOPE)
endfunction()

function(kordal_isolate_script_tests dir)
  _kordal_collect_tests(${dir} KORDAL_SCRIPT_TESTS)
  if(KORDAL_SCRIPT_TESTS)
    add_subdirectory(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/test-isolation ${CMAKE_BINARY_DIR}/test-isolation)
  endif()
endfunction()
