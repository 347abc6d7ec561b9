#!/bin/sh
# Takes screenshots of the main window and the Preferences dialog under a
# virtual X server, for the README. Usage: scripts/screenshot.sh [build dir]
set -eu
cd "$(dirname "$0")/.."
build=${1:-build}
program="$build/src/quarvel"
[ -x "$program" ] || { echo "screenshot: build the program first ($program)" >&2; exit 2; }
command -v import >/dev/null || { echo "screenshot: imagemagick's import is missing" >&2; exit 2; }

home=$(mktemp -d "${TMPDIR:-/tmp}/quarvel-shot-XXXXXX")
trap 'rm -rf "$home"' EXIT INT TERM
mkdir -p "$home/Documents" "$home/Downloads/Show.S01"
: > "$home/Downloads/Show.S01/show.part1.rar"
: > "$home/Downloads/Show.S01/show.sfv"
: > "$home/Downloads/photos.zip"

HOME="$home" xvfb-run -a -s "-screen 0 1024x700x24" sh -c '
    "$1" &
    pid=$!
    # Wait for the window to be mapped (at most ten seconds).
    i=0
    while [ $i -lt 100 ] && ! xwininfo -root -tree 2>/dev/null | grep -q "\"Quarvel\""; do
        sleep 0.1; i=$((i + 1))
    done
    sleep 1
    import -window root "$2"
    kill "$pid"
' sh "$(pwd)/$program" "$(pwd)/docs/main-window.png"
echo "docs/main-window.png written"
