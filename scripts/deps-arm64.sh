#!/bin/sh
# What building and testing for arm64 (a Raspberry Pi) needs on an amd64 Debian 12 machine:
# Debian's arm64 packages beside the amd64 ones (multiarch), the cross compiler, qemu-user, and
# the kernel told to run arm64 programs through qemu-user (binfmt_misc), so that a test program
# built for arm64 can start others (the port's probes, the guard) as it would on a Pi.
# Usage: scripts/deps-arm64.sh PACKAGE...   (root, or sudo)
set -eu
if [ "$(id -u)" = 0 ]; then SUDO=; else SUDO=sudo; fi

if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    echo "Adding the architecture arm64"
    $SUDO dpkg --add-architecture arm64
    $SUDO apt-get update -qq
fi
missing=
for p in "$@"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q 'install ok installed' || missing="$missing $p"
done
if [ -n "$missing" ]; then
    echo "Installing:$missing"
    # The arm64 libraries must be the very versions of their amd64 twins: apt brings both up to
    # the same point release where they differ. Nothing is removed.
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
fi

# binfmt_misc is not mounted by default in every machine or container; where it cannot be, the
# tests that start arm64 programs from arm64 programs fail, and say so.
binfmt=/proc/sys/fs/binfmt_misc
if [ ! -e "$binfmt/register" ]; then
    $SUDO mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null ||
        echo "binfmt_misc cannot be mounted here: arm64 programs run only when started through qemu-aarch64-static" >&2
fi
if [ -e "$binfmt/register" ] && [ ! -e "$binfmt/qemu-aarch64" ]; then
    # Debian's own registration, with F: the interpreter is opened now, so it works in mount
    # namespaces and chroots too.
    $SUDO sh -c "cat /usr/lib/binfmt.d/qemu-aarch64.conf > $binfmt/register" ||
        echo "qemu-aarch64 could not be registered with binfmt_misc" >&2
fi
