include(GNUInstallDirs)

# Installs a file written from a template at install time (see
# ConfigureInstalled.cmake for the placeholders): TEMPLATE is the source,
# NAME the installed file's name, DESTINATION its folder, ESCAPE `desktop`
# or `roff`.
function(corvella_install_configured)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "TEMPLATE;NAME;DESTINATION;ESCAPE" "")
  set(output "${CMAKE_CURRENT_BINARY_DIR}/install/${arg_NAME}")
  install(CODE "
    set(TEMPLATE [[${arg_TEMPLATE}]])
    set(OUTPUT [[${output}]])
    set(DATADIR [[${CMAKE_INSTALL_DATADIR}]])
    set(VERSION [[${PROJECT_VERSION}]])
    set(ESCAPE [[${arg_ESCAPE}]])
    include([[${PROJECT_SOURCE_DIR}/cmake/ConfigureInstalled.cmake]])
  ")
  install(FILES "${output}" DESTINATION "${arg_DESTINATION}")
endfunction()
