# Cross build for 64-bit Windows with Debian's MinGW-w64 compilers.
# The -posix variants are used: the default (win32 threads) variant has no
# std::thread or std::mutex. Programs are linked statically so that they run
# on a plain Windows installation (and under Wine) without extra DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TAV_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TAV_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAV_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TAV_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TAV_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Windows 7 and later: the serial, registry and set-up calls used here all exist there.
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0601 -DWINVER=0x0601")

# Unit tests and test discovery run the Windows programs under Wine, in a
# prefix of their own inside the build tree. DLL overrides keep Wine from
# offering to install its .NET and HTML engines when it creates the prefix.
find_program(TAV_WINE_PROGRAM NAMES wine wine64)
if(TAV_WINE_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      env "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix" "WINEARCH=win64" "WINEDEBUG=-all"
          "WINEDLLOVERRIDES=mscoree,mshtml=" ${TAV_WINE_PROGRAM})
endif()

# GoogleTest is built from source with the same compiler (tests/CMakeLists.txt).
set(TAV_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources built for the cross build")
# CLI11 is header-only: the host's headers are used through a config of our own,
# so that no other host header can leak into the Windows build.
set(CLI11_DIR ${CMAKE_CURRENT_LIST_DIR}/mingw CACHE PATH "CLI11 package config for the cross build")
