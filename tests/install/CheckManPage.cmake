# Fills in a manual page as `cmake --install --prefix /usr` would and
# renders it the way lintian does: `man --warnings` must say nothing, and
# the sections every page needs must be there.
#
#   cmake -DTEMPLATE=man/x.1.in -DWORK_DIR=... -DDATADIR=share -DVERSION=1.2.3.4
#         -P CheckManPage.cmake
cmake_minimum_required(VERSION 3.25)
foreach(var IN ITEMS TEMPLATE WORK_DIR DATADIR VERSION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

find_program(man_program man NO_CACHE)
if(NOT man_program)
  message("skipped: no man (Debian man-db)")
  cmake_language(EXIT 77)
endif()

get_filename_component(page "${TEMPLATE}" NAME_WLE)
set(OUTPUT "${WORK_DIR}/${page}")
set(CMAKE_INSTALL_PREFIX /usr)
set(ESCAPE roff)
include("${CMAKE_CURRENT_LIST_DIR}/../../cmake/ConfigureInstalled.cmake")

file(READ "${OUTPUT}" text)
set(failures "")
if(text MATCHES "@[A-Za-z_]+@")
  string(APPEND failures "\n  placeholder left unfilled: ${CMAKE_MATCH_0}")
endif()
foreach(section IN ITEMS NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS")
  if(NOT text MATCHES "\n\\.SH \"?${section}\"?\n")
    string(APPEND failures "\n  no ${section} section")
  endif()
endforeach()

# 80 columns, where lintian renders wider: a line that cannot be broken
# shows up here first.
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env LC_ALL=C.UTF-8 MANROFFSEQ= MANWIDTH=80
          "${man_program}" --warnings -E UTF-8 -l -Tutf8 -Z "${OUTPUT}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE rendered ERROR_VARIABLE warnings)
if(NOT rc EQUAL 0)
  string(APPEND failures "\n  man exits with ${rc}")
endif()
if(NOT warnings STREQUAL "")
  string(APPEND failures "\n  man --warnings says:\n${warnings}")
endif()

if(failures)
  message(FATAL_ERROR "${OUTPUT}:${failures}")
endif()
message("${OUTPUT}: renders without warnings")
