#!/bin/sh
# The package as Debian's tools judge it: lintian on the .deb (no error, no warning), and the
# menu entry and the AppStream metainfo it installs through their validators.
# Usage: lint_package.sh PACKAGE.deb
set -eu
deb=$1
status=0

echo "== lintian"
# Lintian would rather not run as root and says so on stderr; that is no finding.
lintian --fail-on error,warning --display-info --tag-display-limit 0 "$deb" || status=1

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"

echo "== desktop-file-validate"
desktop=$root/usr/share/applications/dravok.desktop
# It exits 0 on warnings and hints too: any word from it is a finding.
if ! out=$(desktop-file-validate "$desktop" 2>&1) || [ -n "$out" ]; then
    printf '%s\n' "$out"
    status=1
fi

echo "== appstreamcli validate"
set -- "$root"/usr/share/metainfo/*.metainfo.xml
if [ $# -ne 1 ] || [ ! -f "$1" ]; then
    echo "expected one metainfo file in usr/share/metainfo" >&2
    status=1
else
    # Warnings fail here as errors do; info and pedantic notes do not.
    out=$(appstreamcli validate --no-net --no-color "$1" 2>&1) || status=1
    printf '%s\n' "$out"
    if printf '%s\n' "$out" | grep -Eq '^[EW]: '; then
        status=1
    fi
    # The metainfo, the menu entry and the icon together, as a software centre pairs them.
    appstreamcli validate-tree --no-net --no-color "$root" || status=1
fi

echo "== man page"
# What help2man made of --help: the DESCRIPTION opens with the summary (no usage line strays
# into it), the port's forms are not options of their own, and the page has what the README
# tells a newcomer: every exit status, the systemd unit and the SSH tunnel.
page=$(zcat "$root/usr/share/man/man1/dravok.1.gz")
description=$(printf '%s\n' "$page" | sed -n '/^\.SH DESCRIPTION/,/^\.SH/p' | sed -n 2p)
case $description in
    "Front panel"*) ;;
    *) echo "the man page's DESCRIPTION opens with: $description" >&2; status=1 ;;
esac
if printf '%s\n' "$page" | grep -A1 '^\.TP' | grep -Eq '^(ppdev|io|sim|ftdi|gpio)[:[]'; then
    echo "the man page sets out a form of --port as an option of its own" >&2
    status=1
fi
for wanted in 'SH "A STATION WITHOUT A SCREEN"' 'systemctl \\-\\-user enable' 'ssh \\-N \\-L' \
              '^could not listen' 'SH "EXIT STATUS"'; do
    if ! printf '%s\n' "$page" | grep -Eq "$wanted"; then
        echo "the man page lacks: $wanted" >&2
        status=1
    fi
done
# The panel's keys, and what a screen reader hears of it.
for wanted in '^\.SH KEYS' 'Alt\+1.* to .*Alt\+8' '^\.B Alt\+V' '^\.B Alt\+S' '^\.B F1' '^\.B F2' \
              '^\.B Ctrl\+Q' '^\.B Enter' '^\.B Escape' '^\.SH "SCREEN READER"' 'Orca' \
              'Transmitting 145500'; do
    if ! printf '%s\n' "$page" | grep -Eq "$wanted"; then
        echo "the man page lacks: $wanted" >&2
        status=1
    fi
done

echo "== Description"
# The package says which ports it drives: the parallel port, USB (FTDI) and GPIO.
description=$(dpkg-deb -f "$deb" Description)
for wanted in 'parallel port' 'FTDI' 'USB' 'GPIO'; do
    if ! printf '%s\n' "$description" | grep -q "$wanted"; then
        echo "the package's Description does not name: $wanted" >&2
        status=1
    fi
done

exit $status
