# Runs at ctest time (a TEST_INCLUDE_FILES script): lists the tests of a GoogleTest program and adds
# one ctest test per test suite, which runs that suite's tests in one process. A process per test
# would start the program, Qt and every fixture's services once per test; a suite shares them.
#
# Expects TABULON_SUITES_EXE (the program), TABULON_SUITES_LIST (a cache of the listing, redone
# when the program is newer), TABULON_SUITES_ENV (the tests' environment, a list) and
# TABULON_SUITES_TIMEOUT (seconds per suite).

if(NOT EXISTS "${TABULON_SUITES_EXE}")
  add_test("NOT_BUILT" "${TABULON_SUITES_EXE}")
  return()
endif()

if(NOT EXISTS "${TABULON_SUITES_LIST}" OR "${TABULON_SUITES_EXE}" IS_NEWER_THAN "${TABULON_SUITES_LIST}")
  foreach(_variable IN LISTS TABULON_SUITES_ENV)
    if(_variable MATCHES "^([^=]+)=(.*)$")
      set(ENV{${CMAKE_MATCH_1}} "${CMAKE_MATCH_2}")
    endif()
  endforeach()
  execute_process(
    COMMAND "${TABULON_SUITES_EXE}" --gtest_list_tests
    OUTPUT_VARIABLE _listing
    RESULT_VARIABLE _result
    TIMEOUT 120)
  if(NOT _result EQUAL 0)
    message(WARNING "Listing the tests of ${TABULON_SUITES_EXE} failed (${_result}):\n${_listing}")
    add_test("NOT_LISTED" "${TABULON_SUITES_EXE}" --gtest_list_tests)
    return()
  endif()
  # Suite lines start in the first column and end with a dot (a typed suite's comment follows).
  string(REPLACE ";" "\\;" _listing "${_listing}")
  string(REPLACE "\n" ";" _lines "${_listing}")
  set(_suites)
  foreach(_line IN LISTS _lines)
    if(_line MATCHES "^([^ #][^ ]*)\\.( |$)")
      list(APPEND _suites "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  file(WRITE "${TABULON_SUITES_LIST}" "set(_suites [==[${_suites}]==])\n")
endif()
include("${TABULON_SUITES_LIST}")

foreach(_suite IN LISTS _suites)
  add_test("${_suite}" "${TABULON_SUITES_EXE}" "--gtest_filter=${_suite}.*")
  set_tests_properties("${_suite}" PROPERTIES
    ENVIRONMENT "${TABULON_SUITES_ENV}"
    TIMEOUT ${TABULON_SUITES_TIMEOUT})
endforeach()
