# The Debian package, made by CPack from the install rules: `make deb`, or `cpack -G DEB` in a
# build tree. Included from the top-level CMakeLists.txt, since CPack reads its settings from
# the scope that includes it.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dravok)
set(CPACK_PACKAGE_VENDOR "The dravok developers")
set(CPACK_PACKAGE_CONTACT "${DRAVOK_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${DRAVOK_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${DRAVOK_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

# CPack writes the summary as the Description's first line and this text, indented, below it:
# it must not say the summary again. Lines stay under 80 columns.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "front panel of an LM7001 VHF transceiver")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"dravok drives a homebrew VHF transceiver built around an LM7001 PLL
synthesizer on the PC's parallel port, on an FTDI USB adapter or on a
Raspberry Pi's GPIO header. From one small window the operator tunes a VFO
in 25 kHz steps between two band limits, picks one of eight memory channels,
scans, and keys the transmitter.

The parallel port is reached through the kernel's ppdev driver (for members
of the group lp) or by direct I/O, an FTDI adapter (FT232R, FT232H, FT-X)
over USB in bit-bang mode through libftdi, and GPIO lines through libgpiod;
a virtual radio stands in without hardware. Station software such as WSJT-X,
fldigi, direwolf or Gpredict can drive the radio through Hamlib's rigctld
network protocol, also from a station without a screen (a systemd user
unit).")

# Dependencies come from the libraries the program links (dpkg-shlibdeps, in dpkg-dev), and the
# plugins and libraries loaded at run time, which no library links: the platform plugins
# (libqt6gui6 only recommends them, and an install without recommends could not open a window),
# the SVG icon engine that draws the window's icon, and libftdi1, which the ftdi port loads when it
# opens, and libudev, whose monitor tells the ftdi and gpio ports of USB adapters and GPIO chips
# coming and going. The gpio port needs no library of its own: it speaks the kernel's GPIO
# character device.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A cross build is packaged for the architecture it was built for (arm64 for aarch64-linux-gnu),
# not the machine's; dpkg-shlibdeps then reads the arm64 libraries (DEB_HOST_ARCH=arm64 in its
# environment: `make deb-arm64`).
if(CMAKE_CROSSCOMPILING)
  execute_process(COMMAND dpkg-architecture -t ${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
                  OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
endif()
# The icon engine is qt6-svg-plugins from Qt 6.7 on (Debian 13) and was in libqt6svg6 before it
# (Debian 12): the one package installs on both releases.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qt6-qpa-plugins, qt6-svg-plugins | libqt6svg6 (<< 6.7.2-5~), libftdi1-2, libudev1")
# A packaged binary carries no symbols: a RelWithDebInfo build keeps them only in the tree.
set(CPACK_STRIP_FILES ON)
# Modes as Debian expects them, whatever the umask of whoever builds the package.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

include(CPack)
