# SPDX-License-Identifier: MIT
# Cross-building for 64-bit Windows with Debian's mingw-w64 (the posix flavour, which has
# std::thread). Libraries and headers are looked for in the mingw sysroot alone, never in
# the build machine's /usr; the programs are static and import only Windows' own DLLs.
# Tests run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(JIAJIEMI_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${JIAJIEMI_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${JIAJIEMI_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${JIAJIEMI_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${JIAJIEMI_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# ctest and test discovery run the programs through wine.
find_program(JIAJIEMI_WINE NAMES wine wine64)
if(JIAJIEMI_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${JIAJIEMI_WINE})
endif()
