#!/bin/sh
# The package as a user gets it: unpacked into a scratch root, its control fields and files in
# place, the installed program started, and a man page that matches the program.
# Usage: install_package.sh PACKAGE.deb VERSION
set -eu
deb=$1 version=$2

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = dravok ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), want $version"
[ "$(field Section)" = hamradio ] || fail "Section: $(field Section)"
[ "$(field Priority)" = optional ] || fail "Priority: $(field Priority)"
# dpkg-shlibdeps found the libraries: without it the package would install without Qt.
case "$(field Depends)" in
    *libqt6widgets6*libstdc++6*) ;;
    *) fail "Depends lacks Qt or the C++ runtime: '$(field Depends)'" ;;
esac
# libqt6gui6 only recommends the platform plugins: without them no window opens.
case "$(field Depends)" in
    *qt6-qpa-plugins*) ;;
    *) fail "Depends lacks qt6-qpa-plugins: '$(field Depends)'" ;;
esac

root=$(mktemp -d) scratch=$(mktemp -d)
trap 'rm -rf "$root" "$scratch"' EXIT
dpkg-deb -x "$deb" "$root"

for file in usr/bin/dravok \
            "usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/dravok/rigserver.so" \
            usr/share/man/man1/dravok.1.gz \
            usr/share/doc/dravok/copyright \
            usr/share/doc/dravok/changelog.gz \
            usr/share/dravok/help/dravok.html \
            usr/share/applications/dravok.desktop \
            usr/share/icons/hicolor/scalable/apps/dravok.svg \
            usr/lib/systemd/user/dravok.service; do
    [ -f "$root/$file" ] || fail "$file is not in the package"
done
grep -qx 'Categories=Network;HamRadio;' "$root/usr/share/applications/dravok.desktop" ||
    fail "the menu entry is not in Network;HamRadio;"
[ "$(gzip -dc "$root/usr/share/doc/dravok/changelog.gz" | head -n 1 | cut -d ' ' -f 2)" = "($version)" ] ||
    fail "the changelog's newest entry is not $version"

# The user unit as systemd's user manager would load it. verify wants ExecStart's program where
# the unit says, and here it is in the scratch root: it checks a copy whose ExecStart points
# there (--root= takes no user units in systemd 252), with its man: link looked up among the
# packaged pages. It exits 0 on what it ignores, a misspelt setting or value among them, so any
# word from it is a finding.
unit=$root/usr/lib/systemd/user/dravok.service
grep -Eq '^ExecStart=/usr/bin/dravok( |$)' "$unit" || fail "the user unit does not start /usr/bin/dravok"
sed -E "s|^(ExecStart\|ExecStopPost)=/usr/bin/|\\1=$root/usr/bin/|" "$unit" >"$scratch/dravok.service"
# --user wants the user manager's runtime directory, which root in a container goes without.
if ! out=$(XDG_RUNTIME_DIR=$scratch MANPATH=$root/usr/share/man \
           systemd-analyze verify --user --recursive-errors=no "$scratch/dravok.service" 2>&1) ||
   [ -n "$out" ]; then
    printf '%s\n' "$out" >&2
    fail "systemd-analyze verify finds fault with the user unit"
fi

# The sandbox as systemd rates it, on its scale from 0 (shut in) to 10 (nothing taken away): at
# most 2.5, as the user manager would run the unit (--user: a user unit inherits the manager's
# keyring unless told otherwise). What is left is what a user unit cannot have or the radio
# needs: a user of its own, the host's network and /dev, a device list. --threshold is the same
# limit times ten; the score is read for the message.
limit=2.5
status=0
out=$(XDG_RUNTIME_DIR=$scratch systemd-analyze security --user --offline=true --no-pager \
          --threshold=$(awk -v l=$limit 'BEGIN { print l * 10 }') "$scratch/dravok.service" 2>&1) ||
    status=$?
score=$(printf '%s\n' "$out" | sed -n 's/.*Overall exposure level for dravok\.service: \([0-9][0-9.]*\).*/\1/p')
if [ -z "$score" ]; then
    printf '%s\n' "$out" >&2
    fail "systemd-analyze security gave no exposure level for the user unit"
fi
if ! awk -v s="$score" -v l=$limit 'BEGIN { exit !(s <= l) }'; then
    # The settings that still cost something (their exposure ends the line), and the total.
    printf '%s\n' "$out" | grep -E '[0-9]\.[0-9]$|Overall' >&2
    fail "the user unit's exposure is $score, more than $limit"
fi
if [ "$status" -ne 0 ]; then
    printf '%s\n' "$out" >&2
    fail "systemd-analyze security exited with $status on the user unit"
fi
echo "the user unit's exposure: $score (at most $limit)"

# The installed program runs from the scratch root, with no display: the options come first.
program=$root/usr/bin/dravok
run() {
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
        LD_LIBRARY_PATH="$root/usr/lib:$root/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || true)" \
        "$program" "$@"
}
got=$(run --version) || fail "dravok --version exited with $?"
[ "$got" = "dravok $version" ] || fail "dravok --version said '$got'"
help=$(run --help) || fail "dravok --help exited with $?"

# The installed program finds its rig server module where the package put it: a station without
# a screen listens, and a signal ends it cleanly.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# Started directly (env execs the program), so that SIGTERM reaches the station itself.
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_CONFIG_HOME="$scratch/config" \
    "$program" --headless --rigctld="$port" --port sim >"$scratch/out" 2>"$scratch/err" &
pid=$!
i=0
until grep -q "listening on 127.0.0.1:$port" "$scratch/err" 2>/dev/null; do
    i=$((i + 1))
    if [ $i -gt 100 ] || ! kill -0 "$pid" 2>/dev/null; then
        kill -9 "$pid" 2>/dev/null || true
        cat "$scratch/err" >&2
        fail "the installed station did not start its rig server"
    fi
    sleep 0.1
done
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || { cat "$scratch/err" >&2; fail "SIGTERM ended the installed station with $status"; }

# The user unit starts the program with options it knows: one it does not ends it at every start.
known=$(printf '%s\n' "$help" | grep -o -- '--[a-z][a-z-]*')
for option in $(sed -n 's/^ExecStart=//p' "$unit" | grep -o -- '--[a-z][a-z-]*'); do
    printf '%s\n' "$known" | grep -qx -- "$option" || fail "the user unit passes $option, which --help lacks"
done

# The man page is made from --help at build time: a page from an older program, or one
# written by hand and forgotten, misses what the program has since learnt.
page=$(gzip -dc "$root/usr/share/man/man1/dravok.1.gz" | sed 's/\\-/-/g')
for option in $(printf '%s\n' "$help" | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    printf '%s\n' "$page" | grep -q -- "$option" || fail "the man page does not know $option"
done
section() {  # the man page's section $1, up to the next heading
    printf '%s\n' "$page" | awk -v want="$1" '
        /^\.SH / { name = $0; sub(/^\.SH "?/, "", name); sub(/"$/, "", name); inside = (name == want); next }
        inside'
}
# help2man takes only the usage's first line: every form of the command is in SYNOPSIS.
for form in '--headless --rigctld' '--export-channels' '--import-channels' '--help' '--version'; do
    section SYNOPSIS | sed 's/\\f[BIRP]//g; s/\\//g' | grep -q -- "dravok $form" ||
        fail "the man page's SYNOPSIS lacks dravok $form"
done
section DESCRIPTION | grep -q 'homebrew VHF transceiver' ||
    fail "the man page's description did not find its place after the summary of --help"
section FILES | grep -q 'dravok/Ostrel.ini' || fail "FILES does not name the settings file"
section FILES | grep -q 'XDG_CONFIG_HOME' || fail "FILES does not name \$XDG_CONFIG_HOME"
printf '%s\n' "$page" | grep -q 'usermod -aG lp' || fail "the man page does not tell of the group lp"
# Every exit status that --help lists has its entry under EXIT STATUS.
statuses=$(printf '%s\n' "$help" | sed -n '/^Exit status:/,/^$/p' | grep -o '[0-9][0-9]*' | sort -u)
[ -n "$statuses" ] || fail "--help lists no exit status"
for status in $statuses; do
    section "EXIT STATUS" | grep -Eq "^\\.B $status( |\$)" || fail "EXIT STATUS lacks $status"
done

echo "dravok $version unpacks, runs and is documented"
