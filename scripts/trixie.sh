#!/bin/sh
# `make test-trixie`: what `make test` proves on Debian 12, proved again on Debian 13 "trixie" (the
# release Raspberry Pi OS Trixie is built on), from a Debian 12 machine:
#
#   1. a trixie root made with debootstrap in a scratch directory, reused while it is younger than
#      a day;
#   2. `make test` of a clean copy of this tree inside it: its packages installed through the same
#      Makefile, then the whole suite run with no network;
#   3. the packages built here on Debian 12 installed with apt into a fresh trixie root: the amd64
#      one started (--version, --headless answering trixie's rigctl, SIGTERM saving), the arm64 one
#      resolved with the arm64 architecture added and its program run under qemu-user against
#      trixie's arm64 libraries, on the GPIO port's stand-in.
#
# Each step runs in namespaces of its own (mount, IPC, PID, UTS; network too where nothing is
# downloaded), so the X servers, session buses and sockets of the tests meet nothing of this
# machine's, and every mount goes with the namespace when the step ends, failed or not. On Debian
# 13 itself there is nothing to prove: it says so and succeeds.
#
# Usage: scripts/trixie.sh AMD64.deb ARM64.deb ARM64_GPIO_STAND_IN.so   (root, or sudo)
#   DRAVOK_CHROOTS  where the roots live (default /var/tmp/dravok-chroots)
#   DRAVOK_MIRROR   the Debian archive (default http://deb.debian.org/debian)
set -eu

. /etc/os-release
if [ "${VERSION_CODENAME:-}" = trixie ]; then
    echo "test-trixie: this machine runs Debian 13 (trixie) already: nothing more to prove here"
    exit 0
fi
if [ "$(id -u)" != 0 ]; then
    exec sudo DRAVOK_CHROOTS="${DRAVOK_CHROOTS:-}" DRAVOK_MIRROR="${DRAVOK_MIRROR:-}" "$0" "$@"
fi
[ $# -eq 3 ] || { echo "usage: $0 AMD64.deb ARM64.deb ARM64_GPIO_STAND_IN.so" >&2; exit 2; }
for file in "$@"; do
    [ -f "$file" ] || { echo "test-trixie: $file is missing" >&2; exit 1; }
done
amd64_deb=$(readlink -f "$1") arm64_deb=$(readlink -f "$2") arm64_stand_in=$(readlink -f "$3")

tree=$(cd "$(dirname "$0")/.." && pwd)
scratch=${DRAVOK_CHROOTS:-/var/tmp/dravok-chroots}
mirror=${DRAVOK_MIRROR:-http://deb.debian.org/debian}
base=$scratch/trixie        # debootstrap's root, never changed after it is made
build=$scratch/trixie-build # the root `make test` runs in: base plus what the Makefile installs
started=$(date +%s)

say() { echo "test-trixie: $*"; }
elapsed() { echo "$(($(date +%s) - started)) s"; }

# debootstrap comes with the Makefile's packages (make deps); unshare is util-linux's.
for tool in debootstrap unshare; do
    command -v "$tool" >/dev/null || { echo "test-trixie: $tool is missing (make deps installs it)" >&2; exit 1; }
done
mkdir -p "$scratch"

# A root is stale when its stamp is a day old; a half-made one has no stamp.
fresh() { [ -f "$1/.dravok-made" ] && [ -n "$(find "$1/.dravok-made" -mmin -1440)" ]; }

if ! fresh "$base"; then
    say "making a trixie root with debootstrap in $base"
    rm -rf "$base" "$build"
    debootstrap --variant=minbase --include=make trixie "$base.new" "$mirror" >"$scratch/debootstrap.log" 2>&1 ||
        { tail -20 "$scratch/debootstrap.log" >&2; rm -rf "$base.new"; exit 1; }
    cat >"$base.new/etc/apt/sources.list" <<EOF
deb $mirror trixie main
deb $mirror trixie-updates main
EOF
    # No daemon may start inside while packages are installed.
    printf '#!/bin/sh\nexit 101\n' >"$base.new/usr/sbin/policy-rc.d"
    chmod 755 "$base.new/usr/sbin/policy-rc.d"
    touch "$base.new/.dravok-made"
    mv "$base.new" "$base"
fi
if ! fresh "$build"; then
    rm -rf "$build"
    say "copying the root for the build"
    cp -a "$base" "$build.new"
    touch "$build.new/.dravok-made"
    mv "$build.new" "$build"
fi

# The first process of a PID namespace inherits every orphan in it: this one starts the command,
# reaps whatever ends (a guard whose station was killed, say, must not linger as a zombie that
# still looks alive), and ends with the command's status, which takes the rest of the namespace
# with it.
reaper='
import os, sys
child = os.fork()
if child == 0:
    os.execvp(sys.argv[1], sys.argv[1:])
while True:
    pid, status = os.wait()
    if pid == child:
        code = os.waitstatus_to_exitcode(status)
        sys.exit(code if code >= 0 else 128 - code)
'

# enter ROOT NET COMMAND: COMMAND run by sh as root inside ROOT, in new mount, IPC, PID and UTS
# namespaces; NET=isolated gives it a network namespace of its own with only loopback. ROOT's
# own files are written through, except under /tmp and /run, which are new and empty.
enter() {
    root=$1 net=$2 command=$3
    netflag=
    [ "$net" = isolated ] && netflag=--net
    unshare --mount --ipc --pid --uts --fork $netflag sh -eu -c '
        root=$1 command=$2
        mount --make-rprivate /
        [ -z "$3" ] || ip link set lo up
        mount -t proc proc "$root/proc"
        mount --rbind /sys "$root/sys"
        mount --rbind /dev "$root/dev"
        mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
        mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
        mount -t tmpfs -o mode=755 tmpfs "$root/run"
        cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
        hostname dravok-trixie
        exec python3 -c "$4" chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
            PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin sh -eu -c "$command"
    ' enter "$root" "$command" "$netflag" "$reaper"
}

# ---- 2. make test of a clean copy of the tree ----

say "copying the tree (its committed files with the changes not yet committed) into the root"
rm -rf "$build/root/dravok"
mkdir -p "$build/root/dravok"
snapshot=$(git -C "$tree" stash create 2>/dev/null || true)
git -C "$tree" archive --format=tar "${snapshot:-HEAD}" | tar -x -C "$build/root/dravok"

say "installing what trixie needs, through the Makefile"
enter "$build" shared 'cd /root/dravok && make --no-print-directory deps deps-arm64'
say "make test inside trixie, without network ($(elapsed) so far)"
enter "$build" isolated 'cd /root/dravok && make --no-print-directory test'
say "make test passed inside trixie ($(elapsed) so far)"

# ---- 3. the Debian 12 packages on a fresh trixie ----

fresh_root=$scratch/trixie-install
rm -rf "$fresh_root"
trap 'rm -rf "$fresh_root"' EXIT
cp -a "$base" "$fresh_root"
mkdir -p "$fresh_root/root/packages"
cp "$amd64_deb" "$arm64_deb" "$arm64_stand_in" "$tree/tests/package/trixie_install.sh" "$fresh_root/root/packages/"
# The arm64 program runs under this machine's qemu-user (a static program), named as the test
# names it, so that it holds without binfmt_misc too.
cp "$(command -v qemu-aarch64-static)" "$fresh_root/usr/local/bin/"
say "installing the Debian 12 packages on a fresh trixie"
enter "$fresh_root" shared "sh /root/packages/trixie_install.sh /root/packages/$(basename "$amd64_deb") \
    /root/packages/$(basename "$arm64_deb") /root/packages/$(basename "$arm64_stand_in")"
say "all passed in $(elapsed)"
