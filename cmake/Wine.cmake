# Test programs built for Windows run under wine, inside a host of the
# virtual LAN (scripts/winehost): wine opens sockets where the wineserver
# runs, so a server on the machine itself would broadcast on its network.
# The ctest fixture wine_host (tests/win32) brings up a one-host LAN with a
# warm, persistent wineserver before the first test and takes it down
# after the last; every test program runs through it.
set(CORVELLA_WINEHOST ${PROJECT_SOURCE_DIR}/scripts/winehost)
set(CORVELLA_WINE_DIR ${CMAKE_BINARY_DIR}/wine)
set(CORVELLA_WINE_TEMPLATE ${CORVELLA_WINE_DIR}/template)
set(CORVELLA_WINE_SESSION ${CORVELLA_WINE_DIR}/unit)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CORVELLA_WINEHOST} emulate ${CORVELLA_WINE_SESSION})

# One ctest test per TEST in SOURCES (read from the sources, not by running
# the program at build time), each its own wine process in the fixture's host.
function(corvella_add_wine_gtests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LABELS;SOURCES")
  gtest_add_tests(TARGET ${target} SOURCES ${arg_SOURCES} TEST_LIST tests)
  # A filter that matches nothing would pass without testing anything.
  set_tests_properties(${tests} PROPERTIES
    LABELS "win32;${arg_LABELS}" FIXTURES_REQUIRED wine_host SKIP_RETURN_CODE 77 TIMEOUT 60
    FAIL_REGULAR_EXPRESSION "Running 0 tests from")
endfunction()
