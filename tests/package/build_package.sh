#!/bin/sh
# Builds the Debian package from this build tree with CPack, as `make deb` does from its own, into
# a directory that the other package tests read.
# Usage: build_package.sh CPACK CPACK_CONFIG OUTPUT_DIR VERSION
set -eu
cpack=$1 config=$2 out=$3 version=$4

rm -rf "$out"
mkdir -p "$out"
"$cpack" -G DEB --config "$config" -B "$out"

# The name `apt install ./dravok_*.deb` is told to use, and exactly one package.
deb="$out/dravok_${version}_$(dpkg --print-architecture).deb"
count=$(find "$out" -maxdepth 1 -name '*.deb' | wc -l)
if [ ! -f "$deb" ] || [ "$count" -ne 1 ]; then
    echo "expected exactly $deb, found:" >&2
    ls -l "$out" >&2
    exit 1
fi
