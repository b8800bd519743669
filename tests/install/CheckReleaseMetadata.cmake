# The version is written in these places: CMakeLists.txt (the program's),
# debian/changelog (the package's) and each AppStream file's newest release
# (the window's, corvella-cli's and corvella-bridge's).
#   cmake -DVERSION=... -DSOURCE_DIR=... -DAPP_ID=... -P CheckReleaseMetadata.cmake
cmake_minimum_required(VERSION 3.25)
foreach(var IN ITEMS VERSION SOURCE_DIR APP_ID)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

set(failures "")
file(STRINGS "${SOURCE_DIR}/debian/changelog" first LIMIT_COUNT 1)
if(NOT first MATCHES "^corvella \\(([^)]+)\\) ")
  string(APPEND failures "\n  debian/changelog does not start with 'corvella (VERSION)': ${first}")
elseif(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  string(APPEND failures "\n  debian/changelog is at ${CMAKE_MATCH_1}, the program at ${VERSION}")
endif()

# Releases are listed newest first.
foreach(id IN ITEMS ${APP_ID} ${APP_ID}Cli ${APP_ID}Bridge)
  file(READ "${SOURCE_DIR}/resources/${id}.metainfo.xml" metainfo)
  if(NOT metainfo MATCHES "<release version=\"([^\"]+)\"")
    string(APPEND failures "\n  the AppStream file ${id} lists no release")
  elseif(NOT CMAKE_MATCH_1 STREQUAL VERSION)
    string(APPEND failures "\n  the AppStream file ${id}'s newest release is ${CMAKE_MATCH_1}, the program is at ${VERSION}")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "release metadata disagree:${failures}")
endif()
message("version ${VERSION} everywhere")
