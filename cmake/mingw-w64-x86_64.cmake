# Cross toolchain: Debian's mingw-w64 with posix threads (std::thread,
# std::mutex and std::condition_variable work) -> 64-bit Windows.
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake ...
# The project sets CMAKE_CROSSCOMPILING_EMULATOR itself (scripts/winehost),
# since the emulator needs the build folder.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(corvella_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${corvella_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${corvella_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${corvella_triple}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${corvella_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The wide-character Win32 API everywhere: CreateWindowW, not the ANSI
# code page's CreateWindowA.
set(CMAKE_C_FLAGS_INIT "-DUNICODE -D_UNICODE")
set(CMAKE_CXX_FLAGS_INIT "-DUNICODE -D_UNICODE")

# One self-contained, stripped .exe. Static libgcc and libstdc++ alone
# would still need libwinpthread-1.dll beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -s")
