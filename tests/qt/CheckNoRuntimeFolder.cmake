# Runs each Qt test program as test discovery does, without XDG_RUNTIME_DIR
# and with a temporary folder of its own: nothing may be left in it (Qt
# would make runtime-<user> there).
# -DPROGRAMS=a;b;c -DTEMP=folder
file(REMOVE_RECURSE "${TEMP}")
file(MAKE_DIRECTORY "${TEMP}")
foreach(program IN LISTS PROGRAMS)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=XDG_RUNTIME_DIR TMPDIR=${TEMP} QT_QPA_PLATFORM=offscreen
            ${program} --gtest_list_tests
    RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${program} --gtest_list_tests ended with ${status}")
  endif()
  file(GLOB left RELATIVE "${TEMP}" "${TEMP}/*")
  if(left)
    file(REMOVE_RECURSE "${TEMP}")
    message(FATAL_ERROR "${program} left ${left} in its temporary folder")
  endif()
endforeach()
file(REMOVE_RECURSE "${TEMP}")
