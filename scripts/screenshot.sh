#!/bin/sh
# Takes the README's picture of the panel: the program on the virtual radio under Xvfb, a
# screen exactly the window's size (the window centres itself on it), after the first tick.
# Usage: scripts/screenshot.sh [OUTPUT.png]   (default docs/panel.png)
set -eu
cd "$(dirname "$0")/.."
out=${1:-docs/panel.png}
binary=build/dravok
[ -x "$binary" ] || { echo "build first: make build" >&2; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$(dirname "$out")"

XDG_CONFIG_HOME="$scratch" xvfb-run -a -s "-screen 0 393x105x24" sh -c '
    "$1" --port sim >/dev/null 2>&1 &
    pid=$!
    sleep 2
    import -window root "$2"
    kill $pid
    wait $pid 2>/dev/null || true
' sh "$binary" "$out"
echo "wrote $out"
