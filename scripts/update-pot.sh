#!/bin/sh
# Extracts the translatable texts into po/quarvel.pot and merges them into every catalog of po/LINGUAS.
#
#   scripts/update-pot.sh            rewrite po/quarvel.pot and update po/<ll>.po
#   scripts/update-pot.sh FILE.pot   only write the template to FILE.pot (the catalogs are left alone)
#
# Sources: the program's texts marked with _() in the sources below src/, the launcher's
# Name, GenericName, Comment and Keywords, and the AppStream name, summary and description.
set -eu
cd "$(dirname "$0")/.."

out=${1:-}
tmp=$(mktemp "${TMPDIR:-/tmp}/quarvel-pot-XXXXXX")
trap 'rm -f "$tmp" "$tmp.log"' EXIT INT TERM

version=$(sed -n 's/^project(Quarvel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
# The template has no bug address; xgettext's warning about that is dropped.
extract() {
    status=0
    xgettext --output="$tmp" --package-name=Quarvel --package-version="$version" \
        --copyright-holder="The Quarvel developers" --add-comments=TRANSLATORS --from-code=UTF-8 --add-location=file \
        "$@" 2>"$tmp.log" || status=$?
    grep -v -e 'msgid-bugs-address' -e 'Makevars' -e 'MSGID_BUGS_ADDRESS' "$tmp.log" >&2 || true
    return $status
}
extract -k_ -kwxTRANSLATE -kwxPLURAL:1,2 $(find src -name '*.cpp' | LC_ALL=C sort)
sed -i 's/charset=CHARSET/charset=UTF-8/' "$tmp"
extract --join-existing data/quarvel.desktop.in data/io.github.quarvel.quarvel.metainfo.xml.in
sed -i -e '1s/.*/# Message template of Quarvel: every text to translate./' \
    -e "s/^# Copyright (C) YEAR /# Copyright (C) /" -e '/^# FIRST AUTHOR/d' "$tmp"

if [ -n "$out" ]; then
    cp "$tmp" "$out"
    exit 0
fi

# Keep the old template when only its creation date would change, so that a
# re-run without new texts leaves the tree clean.
pot=po/quarvel.pot
strip_date() { grep -v '^"POT-Creation-Date:' "$1"; }
if [ -f "$pot" ] && [ "$(strip_date "$pot")" = "$(strip_date "$tmp")" ]; then
    echo "update-pot: $pot is up to date"
else
    cp "$tmp" "$pot"
    echo "update-pot: $pot written"
fi

# shellcheck disable=SC2013
for lang in $(grep -v '^#' po/LINGUAS); do
    msgmerge --quiet --update --backup=none --previous "po/$lang.po" "$pot"
    printf 'update-pot: po/%s.po: ' "$lang"
    msgfmt --check --statistics -o /dev/null "po/$lang.po"
done
