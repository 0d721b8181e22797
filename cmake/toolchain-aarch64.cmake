# Linux aarch64 from x86-64 with Debian's g++-aarch64-linux-gnu; the
# programs and tests run under qemu-user with the target's libraries.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(QUORL_TARGET_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${QUORL_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${QUORL_TARGET_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${QUORL_TARGET_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/${QUORL_TARGET_TRIPLE})
# pkg-config finds the target's libraries only, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${QUORL_TARGET_TRIPLE}/pkgconfig)
