# Installs BUILD_DIR with `cmake --install` into throw-away prefixes below
# WORK_DIR and checks where every file lands, what the menu entry says and
# that the install manifest lists it all (uninstalling relies on it).
#
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DRESOURCES_DIR=... -DDATADIR=share
#         -DBINDIR=bin -DFREEDESKTOP=ON [-DCONFIG=...] -P CheckInstall.cmake
cmake_minimum_required(VERSION 3.25)

foreach(var IN ITEMS BUILD_DIR WORK_DIR RESOURCES_DIR DATADIR BINDIR FREEDESKTOP)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

# --prefix cannot relocate absolute directories: such an install would write
# into the real system instead of the stage.
if(IS_ABSOLUTE "${DATADIR}" OR IS_ABSOLUTE "${BINDIR}")
  message("SKIPPED: the install directories are absolute (${DATADIR}, ${BINDIR}); "
          "a staged install would write outside the stage")
  return()
endif()

# Kept as one text, not a list: the messages may contain semicolons.
function(fail text)
  get_property(failures GLOBAL PROPERTY install_failures)
  set_property(GLOBAL PROPERTY install_failures "${failures}\n  ${text}")
endfunction()

# Runs one install and returns the manifest it wrote. The build tree's own
# install_manifest.txt (from the user's real install) is put back afterwards.
function(run_install destdir prefix out_manifest)
  set(manifest "${BUILD_DIR}/install_manifest.txt")
  set(saved "${WORK_DIR}/install_manifest.saved")
  file(REMOVE "${saved}")
  if(EXISTS "${manifest}")
    file(COPY_FILE "${manifest}" "${saved}")
  endif()

  if(destdir STREQUAL "")
    set(env --unset=DESTDIR)
  else()
    set(env "DESTDIR=${destdir}")
  endif()
  set(config_args "")
  if(NOT "${CONFIG}" STREQUAL "")
    set(config_args --config "${CONFIG}")
  endif()
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env ${env}
            "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}" ${config_args}
    RESULT_VARIABLE rc OUTPUT_VARIABLE output ERROR_VARIABLE output)

  set(lines "")
  if(EXISTS "${manifest}")
    file(STRINGS "${manifest}" lines)
  endif()
  if(EXISTS "${saved}")
    file(RENAME "${saved}" "${manifest}")
  else()
    file(REMOVE "${manifest}")
  endif()

  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cmake --install --prefix ${prefix} failed (${rc}):\n${output}")
  endif()
  set(${out_manifest} "${lines}" PARENT_SCOPE)
endfunction()

# `file` is the path on the target system, as the manifest lists it; with a
# DESTDIR the file itself lies below that folder.
function(expect_installed destdir file manifest)
  if(NOT EXISTS "${destdir}${file}")
    fail("missing: ${destdir}${file}")
  elseif(NOT file IN_LIST manifest)
    fail("installed but not in install_manifest.txt: ${file}")
  endif()
endfunction()

function(expect_same_as source file)
  if(EXISTS "${file}")
    file(SHA256 "${source}" want)
    file(SHA256 "${file}" got)
    if(NOT want STREQUAL got)
      fail("${file} differs from ${source}")
    endif()
  endif()
endfunction()

# The value of `key` in a desktop entry's text; semicolons kept.
function(desktop_value text key out)
  if(text MATCHES "(^|\n)${key}=([^\n]*)")
    set(${out} "${CMAKE_MATCH_2}" PARENT_SCOPE)
  else()
    set(${out} "<missing>" PARENT_SCOPE)
  endif()
endfunction()

function(check_desktop_entry destdir prefix file)
  if(NOT EXISTS "${file}")
    return()
  endif()
  file(READ "${file}" text)
  if(NOT text MATCHES "^\\[Desktop Entry\\]\n")
    fail("${file}: does not start with the [Desktop Entry] group")
  endif()
  if(text MATCHES "@[A-Za-z_]+@")
    fail("${file}: placeholder left unconfigured: ${CMAKE_MATCH_0}")
  endif()

  set(want_Type Application)
  set(want_Name Corvella)
  set(want_GenericName "LAN Chat")
  set(want_Exec corvella)
  set(want_Icon corvella)
  set(want_Terminal false)
  set(want_Categories "Network;Chat;InstantMessaging;")
  # The folder on the target system, so without DESTDIR.
  set(want_Path "${prefix}/${DATADIR}/corvella")
  foreach(key IN ITEMS Type Name GenericName Exec Icon Terminal Categories Path)
    desktop_value("${text}" ${key} got)
    if(NOT got STREQUAL want_${key})
      fail("${file}: ${key} is '${got}', expected '${want_${key}}'")
    endif()
  endforeach()
  desktop_value("${text}" Comment comment)
  if(comment STREQUAL "<missing>" OR comment STREQUAL "")
    fail("${file}: no Comment")
  endif()

  desktop_value("${text}" Path path)
  if(NOT EXISTS "${destdir}${path}/manual.html")
    fail("${file}: Path '${path}' does not hold manual.html")
  endif()

  find_program(validator desktop-file-validate NO_CACHE)
  if(validator)
    execute_process(COMMAND "${validator}" "${file}"
                    RESULT_VARIABLE rc OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT rc EQUAL 0)
      fail("desktop-file-validate ${file} failed:\n${output}")
    elseif(NOT output STREQUAL "")
      message("desktop-file-validate says:\n${output}")
    endif()
  else()
    message("NOTE: desktop-file-validate not found (Debian desktop-file-utils); entry not validated")
  endif()
endfunction()

# Width and height from a PNG's header chunk, or -1 when it is not a PNG.
function(png_size file out_width out_height)
  file(READ "${file}" head HEX LIMIT 24)
  if(NOT head MATCHES "^89504e470d0a1a0a........49484452(........)(........)$")
    set(${out_width} -1 PARENT_SCOPE)
    set(${out_height} -1 PARENT_SCOPE)
    return()
  endif()
  math(EXPR width "0x${CMAKE_MATCH_1}")
  math(EXPR height "0x${CMAKE_MATCH_2}")
  set(${out_width} ${width} PARENT_SCOPE)
  set(${out_height} ${height} PARENT_SCOPE)
endfunction()

function(check_icons destdir data manifest)
  file(GLOB sources "${RESOURCES_DIR}/icons/corvella-*.png")
  set(sizes "")
  foreach(source IN LISTS sources)
    get_filename_component(name "${source}" NAME)
    if(NOT name MATCHES "^corvella-([0-9]+)\\.png$")
      continue()
    endif()
    set(size ${CMAKE_MATCH_1})
    list(APPEND sizes ${size})
    set(icon "${data}/icons/hicolor/${size}x${size}/apps/corvella.png")
    expect_installed("${destdir}" "${icon}" "${manifest}")
    set(icon "${destdir}${icon}")
    expect_same_as("${source}" "${icon}")
    if(EXISTS "${icon}")
      png_size("${icon}" width height)
      if(NOT width EQUAL size OR NOT height EQUAL size)
        fail("${icon}: the image is ${width}x${height}, not ${size}x${size}")
      endif()
    endif()
  endforeach()
  # Icon themes fall back to hicolor, which must at least have 48x48.
  if(NOT 48 IN_LIST sizes)
    fail("no 48x48 icon in ${RESOURCES_DIR}/icons")
  endif()
endfunction()

function(check_executable destdir bin manifest)
  find_program(exe NAMES corvella PATHS "${destdir}${bin}" NO_DEFAULT_PATH NO_CACHE)
  if(exe)
    get_filename_component(name "${exe}" NAME)
    expect_installed("${destdir}" "${bin}/${name}" "${manifest}")
  elseif(EXISTS "${destdir}${bin}/corvella")
    fail("${destdir}${bin}/corvella is installed but not executable")
  else()
    message("NOTE: no corvella executable installed in ${destdir}${bin} "
            "(no install rule for it yet); checked only what resources/ installs")
  endif()
endfunction()

# One install: `destdir` empty for a plain --prefix install, or a staging
# folder as packagers use it (files below it, paths inside them without it).
function(check_case label destdir prefix)
  message("== ${label}: DESTDIR='${destdir}' --prefix '${prefix}'")
  file(REMOVE_RECURSE "${destdir}${prefix}")
  run_install("${destdir}" "${prefix}" manifest)

  set(data "${prefix}/${DATADIR}")
  expect_installed("${destdir}" "${data}/corvella/manual.html" "${manifest}")
  expect_same_as("${RESOURCES_DIR}/manual.html" "${destdir}${data}/corvella/manual.html")
  if(FREEDESKTOP)
    set(entry "${data}/applications/corvella.desktop")
    expect_installed("${destdir}" "${entry}" "${manifest}")
    check_desktop_entry("${destdir}" "${prefix}" "${destdir}${entry}")
    check_icons("${destdir}" "${data}" "${manifest}")
  endif()
  check_executable("${destdir}" "${prefix}/${BINDIR}" "${manifest}")
endfunction()

# A space in the prefix catches paths that lose their quoting on the way.
check_case("prefix" "" "${WORK_DIR}/stage one/usr")
if(NOT CMAKE_HOST_WIN32)
  check_case("destdir" "${WORK_DIR}/stage-destdir" "/opt/corvella-check")
endif()

get_property(failures GLOBAL PROPERTY install_failures)
if(failures)
  message(FATAL_ERROR "install layout is wrong:${failures}")
endif()
file(REMOVE_RECURSE "${WORK_DIR}/stage one" "${WORK_DIR}/stage-destdir")
message("install layout OK")
