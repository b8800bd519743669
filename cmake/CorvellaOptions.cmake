# One INTERFACE target carries the language standard, the warnings and the
# project-wide defines; every other target links it.
add_library(corvella_options INTERFACE)
target_compile_features(corvella_options INTERFACE cxx_std_20)
set_target_properties(corvella_options PROPERTIES INTERFACE_CXX_EXTENSIONS OFF)
target_compile_options(corvella_options INTERFACE
  $<$<CXX_COMPILER_ID:GNU,Clang>:-Wall -Wextra -Wpedantic>
  $<$<CXX_COMPILER_ID:MSVC>:/W4 /permissive->)
target_compile_definitions(corvella_options INTERFACE
  CORVELLA_VERSION_MAJOR=${PROJECT_VERSION_MAJOR}
  CORVELLA_VERSION_MINOR=${PROJECT_VERSION_MINOR}
  CORVELLA_VERSION_PATCH=${PROJECT_VERSION_PATCH}
  CORVELLA_VERSION_TWEAK=${PROJECT_VERSION_TWEAK}
  CORVELLA_APP_ID="${CORVELLA_APP_ID}"
  QT_NO_KEYWORDS)

if(CORVELLA_SANITIZE STREQUAL "address")
  target_compile_options(corvella_options INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(corvella_options INTERFACE -fsanitize=address,undefined)
elseif(CORVELLA_SANITIZE STREQUAL "thread")
  target_compile_options(corvella_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(corvella_options INTERFACE -fsanitize=thread)
elseif(NOT CORVELLA_SANITIZE STREQUAL "")
  message(FATAL_ERROR "CORVELLA_SANITIZE must be empty, 'address' or 'thread'")
endif()
