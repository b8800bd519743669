# Included after GoogleTest when the tests run under wine. Listing a
# program's tests by running it at build time would run it outside any
# virtual-LAN host, so gtest_discover_tests reads them from the sources
# instead: one ctest test per TEST, TEST_F, TEST_P or TYPED_TEST, each its
# own wine process in the host of the fixture wine_host (tests/win32).
function(gtest_discover_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "NO_PRETTY_TYPES;NO_PRETTY_VALUES"
    "TEST_PREFIX;TEST_SUFFIX;WORKING_DIRECTORY;TEST_LIST;DISCOVERY_TIMEOUT;XML_OUTPUT_DIR;DISCOVERY_MODE"
    "EXTRA_ARGS;PROPERTIES")
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  list(FILTER sources INCLUDE REGEX "\\.(cpp|cc|cxx)$")
  set(tests)
  foreach(source IN LISTS sources)
    if(NOT IS_ABSOLUTE "${source}")
      set(source ${source_dir}/${source})
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
    file(READ ${source} contents)
    string(REGEX MATCHALL "(TYPED_TEST|TEST)(_F|_P)? *\\( *[A-Za-z_0-9]+ *, *[A-Za-z_0-9]+ *\\)"
      hits "${contents}")
    foreach(hit IN LISTS hits)
      string(REGEX MATCH "^[A-Z_]+" kind "${hit}")
      string(REGEX REPLACE ".*\\( *([A-Za-z_0-9]+) *, *([A-Za-z_0-9]+) *\\)" "\\1" suite "${hit}")
      string(REGEX REPLACE ".*\\( *([A-Za-z_0-9]+) *, *([A-Za-z_0-9]+) *\\)" "\\2" name "${hit}")
      if("${suite}.${name}" MATCHES "(^|\\.)DISABLED_")
        continue()
      endif()
      # Instantiations may have a prefix ("Rows/Suite.Name/0") or none
      # ("Suite.Name/0").
      if(kind STREQUAL "TEST_P")
        set(filter "*/${suite}.${name}/*:${suite}.${name}/*")
      elseif(kind STREQUAL "TYPED_TEST")
        set(filter "${suite}/*.${name}")
      elseif(kind STREQUAL "TYPED_TEST_P")
        set(filter "*/${suite}/*.${name}")
      else()
        set(filter "${suite}.${name}")
      endif()
      set(test ${arg_TEST_PREFIX}${suite}.${name}${arg_TEST_SUFFIX})
      if(arg_WORKING_DIRECTORY)
        add_test(NAME ${test} COMMAND ${target} --gtest_filter=${filter} ${arg_EXTRA_ARGS}
          WORKING_DIRECTORY ${arg_WORKING_DIRECTORY})
      else()
        add_test(NAME ${test} COMMAND ${target} --gtest_filter=${filter} ${arg_EXTRA_ARGS})
      endif()
      list(APPEND tests ${test})
    endforeach()
  endforeach()
  if(NOT tests)
    message(FATAL_ERROR "no tests found in the sources of ${target}")
  endif()
  # TIMEOUT first, so that the caller's own properties override it. A
  # filter that matches nothing would pass without testing anything.
  set_tests_properties(${tests} PROPERTIES TIMEOUT 60 ${arg_PROPERTIES})
  set_tests_properties(${tests} PROPERTIES
    FIXTURES_REQUIRED wine_host SKIP_RETURN_CODE 77 FAIL_REGULAR_EXPRESSION "Running 0 tests from")
  set_property(TEST ${tests} APPEND PROPERTY LABELS win32)
  if(arg_TEST_LIST)
    set(${arg_TEST_LIST} ${tests} PARENT_SCOPE)
  endif()
endfunction()
