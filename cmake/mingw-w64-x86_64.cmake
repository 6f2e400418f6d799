# Cross-compiles for 64-bit Windows with Debian's mingw-w64 toolchain
# (package g++-mingw-w64-x86-64). The "-posix" compiler uses the POSIX thread
# model, which GoogleTest needs. Everything is linked statically, so the
# programs and test binaries run on Windows (or under wine) without any
# mingw DLL beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ARCTOOLS_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ARCTOOLS_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ARCTOOLS_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${ARCTOOLS_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ARCTOOLS_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Tests and try_run results run through wine unless the caller says otherwise.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(ARCTOOLS_WINE NAMES wine64 wine)
  if(ARCTOOLS_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${ARCTOOLS_WINE})
  endif()
endif()
