# CTest runs a GoogleTest program one suite per process: a suite's
# SetUpTestSuite (a fresh database, a started server) is paid once for all its
# tests, as when the program runs whole, not once per test.
#
#   zv_add_gtest_suites(TARGET LABEL label)
#
# After each build of TARGET its suites are listed (--gtest_list_tests) into a
# file CTest includes: one test per suite, named as the suite, running
# "--gtest_filter=Suite.*". Each test of the suite still reports on its own in
# GoogleTest's XML, written to <build>/gtest-xml/<target>/<suite>.xml
# (scripts/lib/ctest.sh reads it for skips and counts).
set(ZV_GTEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/gtest_suites_list.cmake)

function(zv_add_gtest_suites target)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 1800)
  endif()
  set(ctest_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  add_custom_command(
    TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D TEST_EXECUTABLE=$<TARGET_FILE:${target}> -D CTEST_FILE=${ctest_file}
            -D LABEL=${ARG_LABEL} -D TIMEOUT=${ARG_TIMEOUT} -D XML_DIR=${CMAKE_BINARY_DIR}/gtest-xml/${target}
            -P ${ZV_GTEST_SUITES_SCRIPT}
    BYPRODUCTS ${ctest_file}
    VERBATIM)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${ctest_file})
endfunction()
