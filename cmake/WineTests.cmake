# Included after GoogleTest when the tests run under wine. Listing a
# program's tests by running it at build time would run it outside any
# virtual-LAN host, so gtest_discover_tests reads them from the sources
# (gtest_add_tests): one ctest test per TEST, each its own wine process in
# the host of the fixture wine_host (tests/win32).
function(gtest_discover_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "NO_PRETTY_TYPES;NO_PRETTY_VALUES"
    "TEST_PREFIX;TEST_SUFFIX;WORKING_DIRECTORY;TEST_LIST;DISCOVERY_TIMEOUT;XML_OUTPUT_DIR;DISCOVERY_MODE"
    "EXTRA_ARGS;PROPERTIES")
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.(cpp|cc|cxx)$")
  gtest_add_tests(TARGET ${target} SOURCES ${sources} TEST_LIST tests)
  # TIMEOUT first, so that the caller's own properties override it.
  set_tests_properties(${tests} PROPERTIES TIMEOUT 60 ${arg_PROPERTIES})
  # A filter that matches nothing would pass without testing anything.
  set_tests_properties(${tests} PROPERTIES
    FIXTURES_REQUIRED wine_host SKIP_RETURN_CODE 77 FAIL_REGULAR_EXPRESSION "Running 0 tests from")
  set_property(TEST ${tests} APPEND PROPERTY LABELS win32)
  if(arg_TEST_LIST)
    set(${arg_TEST_LIST} ${tests} PARENT_SCOPE)
  endif()
endfunction()
