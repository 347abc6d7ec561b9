#!/bin/sh
# Takes screenshots of the main window and the Preferences dialog under a
# virtual X server, for the README. Usage: scripts/screenshot.sh [build dir]
set -eu
cd "$(dirname "$0")/.."
build=${1:-build}
program="$build/src/quarvel"
preferences="$build/tests/preferences_shot"  # built with the tests
[ -x "$program" ] || { echo "screenshot: build the program first ($program)" >&2; exit 2; }
[ -x "$preferences" ] || { echo "screenshot: build the tests first ($preferences)" >&2; exit 2; }
command -v import >/dev/null || { echo "screenshot: imagemagick's import is missing" >&2; exit 2; }

home=$(mktemp -d "${TMPDIR:-/tmp}/quarvel-shot-XXXXXX")
trap 'rm -rf "$home"' EXIT INT TERM
mkdir -p "$home/Documents" "$home/Downloads/Show.S01"
: > "$home/Downloads/Show.S01/show.part1.rar"
: > "$home/Downloads/Show.S01/show.sfv"
: > "$home/Downloads/photos.zip"

# shoot SCREEN TITLE OUTPUT COMMAND...: starts COMMAND on its own virtual
# screen, waits for its window TITLE and saves that window alone.
shoot() {
    screen=$1 title=$2 output=$3
    shift 3
    # shellcheck disable=SC2016
    HOME="$home" xvfb-run -a -s "-screen 0 ${screen}x24" sh -c '
        title=$1 output=$2
        shift 2
        "$@" &
        pid=$!
        # Wait for the window to be mapped (at most ten seconds).
        i=0
        while [ $i -lt 100 ] && ! xwininfo -root -tree 2>/dev/null | grep -q "\"$title\""; do
            sleep 0.1; i=$((i + 1))
        done
        sleep 1
        import -window "$(xwininfo -name "$title" | sed -n "s/^xwininfo: Window id: \([^ ]*\).*/\1/p")" "$output"
        kill "$pid"
    ' sh "$title" "$output" "$@"
    echo "${output#"$(pwd)/"} written"
}

shoot 1024x700 Quarvel "$(pwd)/docs/main-window.png" "$(pwd)/$program"
# The dialog shows where an installed Quarvel keeps its catalogs.
shoot 800x900 Preferences "$(pwd)/docs/preferences.png" \
    "$(pwd)/$preferences" /usr/local/share/quarvel/languages
