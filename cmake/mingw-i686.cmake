# Cross-compiling the client for 32-bit Windows with Debian's mingw-w64 (posix thread model, so
# std::thread and std::mutex work). Every program is one self-contained .exe: the C++ runtime,
# libgcc and winpthreads are linked in statically.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)

# Headers and libraries come from the mingw sysroot only; programs (windres) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# zlib: Debian's libz-mingw-w64-dev, the static archive rather than the DLL's import library.
set(ZLIB_USE_STATIC_LIBS ON)

# nlohmann-json is header-only: mingw/Findnlohmann_json.cmake takes the host's headers.
list(APPEND CMAKE_MODULE_PATH "${CMAKE_CURRENT_LIST_DIR}/mingw")

# Programs built here run under Wine: CTest, test discovery and custom commands go through it.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run")
