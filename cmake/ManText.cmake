# Writes a manual page as plain text for Windows users, who have no `man`:
# ASCII without overstrikes or hyphenation, CR LF line ends for Notepad.
#   cmake -DTEMPLATE=page.1.in -DOUTPUT=page.txt -DVERSION=x.y -DGROFF=groff -P ManText.cmake
foreach(var IN ITEMS TEMPLATE OUTPUT VERSION GROFF)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "ManText: ${var} is not set")
  endif()
endforeach()

set(PROJECT_VERSION "${VERSION}")
set(page "${OUTPUT}.roff")
configure_file("${TEMPLATE}" "${page}" @ONLY)
execute_process(
  COMMAND "${GROFF}" -man -Tascii -P-cbou -rHY=0 "${page}"
  OUTPUT_VARIABLE text
  ERROR_VARIABLE warnings
  RESULT_VARIABLE status)
file(REMOVE "${page}")
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "ManText: groff failed on ${TEMPLATE} (${status}): ${warnings}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUTPUT}" "${text}")
