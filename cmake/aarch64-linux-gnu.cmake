# Cross-compiling for 64-bit ARM (a Raspberry Pi on 64-bit Raspberry Pi OS or Debian 12 arm64) on
# an amd64 Debian 12 machine, with Debian's own cross compiler (g++-aarch64-linux-gnu) and its
# multiarch libraries (qt6-base-dev:arm64 and the like, installed beside the amd64 ones after
# `dpkg --add-architecture arm64`). Qt's build tools (moc, rcc) are the machine's own amd64 ones.
# What is built runs here under qemu-user (qemu-aarch64-static), which ctest and the build's own
# steps use through CMAKE_CROSSCOMPILING_EMULATOR.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)

# Libraries and packages of the target architecture only; headers that Debian shares between
# architectures come from /usr/include as they are.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)

# Qt's host tools and their CMake files, from the amd64 packages.
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
