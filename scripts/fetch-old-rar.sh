#!/bin/sh
# Fetches the rar 6 tool of Debian 11 (non-free) into a cache directory, for
# test fixtures that newer rar can no longer write: RAR 4 archives and
# old-style volume names (name.rar, name.r00, ...). It is unpacked there,
# never installed. Prints the path of the binary; exits non-zero when it
# cannot be had.
set -eu

cache=${1:-${XDG_CACHE_HOME:-$HOME/.cache}/quarvel/rar6}
binary="$cache/root/usr/bin/rar"
if [ -x "$binary" ]; then
    echo "$binary"
    exit 0
fi

src=/etc/apt/sources.list.d/debian.sources
[ -f "$src" ] || { echo "fetch-old-rar: $src not found" >&2; exit 1; }
stanza=$(awk -v RS= '/Suites:/ && !/-security/ { print; exit }' "$src")
uris=$(printf '%s\n' "$stanza" | sed -n 's/^URIs:[[:space:]]*//p')
signedby=$(printf '%s\n' "$stanza" | sed -n 's/^Signed-By:[[:space:]]*//p')
[ -n "$uris" ] || { echo "fetch-old-rar: no Debian entry in $src" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/quarvel-rar6-XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/etc"
: > "$work/status"  # so the installed rar 7 is not taken for the candidate
{
    echo "Types: deb"
    echo "URIs: $uris"
    echo "Suites: bullseye"
    echo "Components: non-free"
    [ -n "$signedby" ] && echo "Signed-By: $signedby"
} > "$work/etc/bullseye.sources"

apt_options="-o Dir::Etc::SourceList=$work/etc/bullseye.sources -o Dir::Etc::SourceParts=/nonexistent
 -o Dir::State::Lists=$work/lists -o Dir::Cache=$work/cache -o Dir::State::status=$work/status
 -o Debug::NoLocking=1 -o APT::Sandbox::User=root
 -o APT::Architecture=amd64 -o APT::Architectures=amd64"
# shellcheck disable=SC2086
apt-get -qq $apt_options update >/dev/null 2>&1 || { echo "fetch-old-rar: the bullseye index cannot be had" >&2; exit 1; }
# shellcheck disable=SC2086
(cd "$work" && apt-get -qq $apt_options download rar >/dev/null 2>&1) || {
    echo "fetch-old-rar: the rar package cannot be had" >&2
    exit 1
}
mkdir -p "$cache"
dpkg-deb -x "$work"/rar_*.deb "$cache/root"
[ -x "$binary" ] || { echo "fetch-old-rar: no rar binary in the package" >&2; exit 1; }
echo "$binary"
