# Writes CTEST_FILE: one CTest test per GoogleTest suite of TEST_EXECUTABLE,
# each writing its XML report to XML_DIR/<suite>.xml (see gtest_suites.cmake).
execute_process(
  COMMAND ${TEST_EXECUTABLE} --gtest_list_tests
  OUTPUT_VARIABLE listed
  RESULT_VARIABLE status
  TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed (${status}):\n${listed}")
endif()
string(REPLACE "\n" ";" lines "${listed}")
set(out "")
foreach(line IN LISTS lines)
  # A suite line starts in the first column and ends with '.' (before any
  # "  # TypeParam = ..." comment); test lines are indented.
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    string(REPLACE "/" "_" file_name "${suite}")
    string(APPEND out "add_test([=[${suite}]=] [=[${TEST_EXECUTABLE}]=] [=[--gtest_filter=${suite}.*]=] "
                      "[=[--gtest_output=xml:${XML_DIR}/${file_name}.xml]=])\n")
    string(APPEND out "set_tests_properties([=[${suite}]=] PROPERTIES LABELS [=[${LABEL}]=] TIMEOUT ${TIMEOUT})\n")
  endif()
endforeach()
file(WRITE "${CTEST_FILE}" "${out}")
