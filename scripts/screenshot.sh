#!/bin/sh
# Takes the screenshots of the README under a virtual X server: the main window
# during and after a job, the overwrite question, the main window in French and
# the Preferences dialog. Usage: scripts/screenshot.sh [build dir]
set -eu
cd "$(dirname "$0")/.."
build=${1:-build}
windows="$build/tests/window_shots"  # built with the tests
[ -x "$windows" ] || { echo "screenshot: build the tests first ($windows)" >&2; exit 2; }
command -v import >/dev/null || { echo "screenshot: imagemagick's import is missing" >&2; exit 2; }

home=$(mktemp -d "${TMPDIR:-/tmp}/quarvel-shot-XXXXXX")
trap 'rm -rf "$home"' EXIT INT TERM
mkdir -p "$home/Downloads" "$home/stage/Holiday 2026"
# The archives of the job, made with the real tools; the disk image is large
# enough (zeros, quick to pack) for the job to be photographed while it runs.
(
    cd "$home/stage"
    for n in 1 2 3 4 5; do head -c 300000 /dev/urandom > "Holiday 2026/beach-$n.jpg"; done
    zip -q -r "$home/Downloads/holiday-photos.zip" "Holiday 2026"
    printf 'Notes of the trip\n' > notes.txt
    rar a -idq "$home/Downloads/notes.rar" notes.txt
    truncate -s 2G disk.img
    tar -cf - disk.img | gzip -1 > "$home/Downloads/disk-image.tar.gz"
)
rm -rf "$home/stage"

# Each run has a settings file of its own: the French one must not leave its
# language to the next.
shots() {
    HOME=$(mktemp -d "$home/profile-XXXXXX") xvfb-run -a -s "-screen 0 1280x900x24" "$(pwd)/$windows" "$@"
}
# The job, twice: in English (all three pictures) and in French (the window after it).
job() {
    rm -rf "$home/Extracted" && mkdir "$home/Extracted"
    shots job "$@" "$home/Extracted/" \
        "$home/Downloads/holiday-photos.zip" "$home/Downloads/notes.rar" "$home/Downloads/disk-image.tar.gz"
}
job "$(pwd)/docs" ""
job --language "French (France) (fr_FR)" "$(pwd)/$build/po" "$home" -fr
mv "$home/main-window-fr.png" docs/
# The dialog shows where an installed Quarvel keeps its catalogs.
shots preferences "$(pwd)/docs/preferences.png" /usr/local/share/quarvel/languages
