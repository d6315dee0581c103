# Cross-building the Windows program with Debian's mingw-w64 (x86-64, POSIX thread model, so that
# std::thread and std::mutex exist). Everything is linked statically: the program is one file
# that needs no DLL beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(AIRTROVE_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${AIRTROVE_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${AIRTROVE_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${AIRTROVE_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${AIRTROVE_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs run under Wine's wine64 (which runs 64-bit programs directly), through a script
# that prepares the build's own Wine prefix first.
set(CMAKE_CROSSCOMPILING_EMULATOR
  ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh --prefix=${CMAKE_BINARY_DIR}/wineprefix)
