# The version is written in three places: CMakeLists.txt (the program's),
# debian/changelog (the package's) and the AppStream file's newest release.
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
file(READ "${SOURCE_DIR}/resources/${APP_ID}.metainfo.xml" metainfo)
if(NOT metainfo MATCHES "<release version=\"([^\"]+)\"")
  string(APPEND failures "\n  the AppStream file lists no release")
elseif(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  string(APPEND failures "\n  the AppStream file's newest release is ${CMAKE_MATCH_1}, the program is at ${VERSION}")
endif()

if(failures)
  message(FATAL_ERROR "release metadata disagree:${failures}")
endif()
message("version ${VERSION} everywhere")
