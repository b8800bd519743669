# Writes OUTPUT from TEMPLATE at install time, when the final prefix is
# known (`cmake --install --prefix` may relocate it after configuring).
# Placeholders: @CORVELLA_MANUAL_DIR@ (the installed manual's folder) and
# @PROJECT_VERSION@. ESCAPE says how the folder is quoted: `desktop` (a
# desktop entry value) or `roff` (a manual page).
#
# Included by install(CODE) with TEMPLATE, OUTPUT, DATADIR, VERSION, ESCAPE
# set; also runs as `cmake -D... -DCMAKE_INSTALL_PREFIX=... -P`.
foreach(var IN ITEMS TEMPLATE OUTPUT DATADIR VERSION ESCAPE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "ConfigureInstalled: ${var} is not set")
  endif()
endforeach()

if(IS_ABSOLUTE "${DATADIR}")
  set(CORVELLA_MANUAL_DIR "${DATADIR}/corvella")
else()
  set(CORVELLA_MANUAL_DIR "${CMAKE_INSTALL_PREFIX}/${DATADIR}/corvella")
endif()

if(ESCAPE STREQUAL "desktop")
  # A backslash starts an escape sequence in a desktop entry value.
  string(REPLACE [[\]] [[\\]] CORVELLA_MANUAL_DIR "${CORVELLA_MANUAL_DIR}")
elseif(ESCAPE STREQUAL "roff")
  # A backslash starts an escape, and a plain "-" may print as a hyphen.
  string(REPLACE [[\]] [[\e]] CORVELLA_MANUAL_DIR "${CORVELLA_MANUAL_DIR}")
  string(REPLACE "-" [[\-]] CORVELLA_MANUAL_DIR "${CORVELLA_MANUAL_DIR}")
else()
  message(FATAL_ERROR "ConfigureInstalled: ESCAPE must be 'desktop' or 'roff'")
endif()

set(PROJECT_VERSION "${VERSION}")
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
