# Cross-compiles the Linux arm64 build with Debian's aarch64 toolchain (g++-aarch64-linux-gnu).
# The target's C library comes from the toolchain's own folder, the libraries the portable build
# links statically (libssl-dev:arm64, libc-ares-dev:arm64, zlib1g-dev:arm64) from Debian's
# multiarch folders. Use: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(QIL_CROSS_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${QIL_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${QIL_CROSS_TRIPLE}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${QIL_CROSS_TRIPLE})

# Libraries and headers of the target only: the toolchain's folder, and /usr, where only the
# multiarch folder matches the target; programs (python3, openssl) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${QIL_CROSS_TRIPLE} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config answers for the target's libraries, not the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${QIL_CROSS_TRIPLE}/pkgconfig:/usr/share/pkgconfig)
