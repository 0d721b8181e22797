# Windows x86-64 from Linux with Debian's mingw-w64 (posix threads); the
# programs and tests run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QUORL_TARGET_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUORL_TARGET_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUORL_TARGET_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QUORL_TARGET_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${QUORL_TARGET_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
# pkg-config finds the target's libraries only, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/${QUORL_TARGET_TRIPLE}/lib/pkgconfig)
