# The window's program loads no network module of the toolkit: its one
# local socket is a plain one, and the module with the Kerberos and proxy
# libraries it pulls in cost about 190 KiB of private memory.
execute_process(COMMAND ${READELF} -d ${PROGRAM} OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${READELF} -d ${PROGRAM} failed (${status})")
endif()
if(dynamic MATCHES "libQt6Network")
  message(FATAL_ERROR "${PROGRAM} needs libQt6Network")
endif()
