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

# gtest_discover_tests (cmake/WineTests.cmake) reads the tests from the
# sources instead of running the programs at build time.
