#!/bin/sh
# Installs what Quarvel needs to build, run and test on Debian 12.
# Idempotent: does nothing but a package query when everything is there.
set -eu

PACKAGES="build-essential cmake pkg-config gettext
libwxgtk3.2-dev libgtk-3-dev libarchive-dev libzip-dev libunrar-dev libexpat1-dev zlib1g-dev liblz4-dev liblzma-dev libisal-dev libgtest-dev libbenchmark-dev
zip unzip p7zip-full rar unrar libarchive-tools rhash cksfv python3
gzip bzip2 xz-utils zstd lz4 lzip gcab hyperfine time
locales wx3.2-i18n shared-mime-info desktop-file-utils appstream librsvg2-bin help2man man-db bash-completion
file lintian
xvfb xauth x11-utils imagemagick dbus at-spi2-core python3-gi gir1.2-atspi-2.0 clang libclang-rt-14-dev"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
        missing="$missing $p"
    fi
done
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# The language tests run the program in French and German, which needs their
# locales; generate them once (kept in /etc/locale.gen, so locale-gen keeps them).
ensure_locales() {
    command -v locale-gen >/dev/null || return 0
    wanted=""
    for l in fr_FR de_DE; do
        locale -a 2>/dev/null | grep -qix "$l.utf-\{0,1\}8" || wanted="$wanted $l"
    done
    [ -n "$wanted" ] || return 0
    for l in $wanted; do
        if grep -q "^# *$l.UTF-8 UTF-8" /etc/locale.gen 2>/dev/null; then
            $SUDO sed -i "s/^# *\($l.UTF-8 UTF-8\)/\1/" /etc/locale.gen
        elif ! grep -q "^$l.UTF-8 UTF-8" /etc/locale.gen 2>/dev/null; then
            echo "$l.UTF-8 UTF-8" | $SUDO tee -a /etc/locale.gen >/dev/null
        fi
    done
    $SUDO locale-gen >/dev/null || echo "setup: locale-gen failed; the language tests will be skipped" >&2
}

if [ -z "$missing" ]; then
    ensure_locales
    exit 0
fi

# The UnRAR library and the rar tool live in Debian's non-free component.
# Enable it by copying the mirror, suites and key of the existing Debian entry.
NONFREE=/etc/apt/sources.list.d/quarvel-non-free.sources
if [ ! -f "$NONFREE" ]; then
    src=/etc/apt/sources.list.d/debian.sources
    if [ ! -f "$src" ]; then
        echo "setup: $src not found; enable Debian's non-free component by hand" >&2
        exit 1
    fi
    # The first stanza whose suites name the release itself (not -security).
    stanza=$(awk -v RS= '/Suites:/ && !/-security/ { print; exit }' "$src")
    uris=$(printf '%s\n' "$stanza" | sed -n 's/^URIs:[[:space:]]*//p')
    suites=$(printf '%s\n' "$stanza" | sed -n 's/^Suites:[[:space:]]*//p')
    signedby=$(printf '%s\n' "$stanza" | sed -n 's/^Signed-By:[[:space:]]*//p')
    if [ -z "$uris" ] || [ -z "$suites" ]; then
        echo "setup: could not read the Debian entry of $src" >&2
        exit 1
    fi
    {
        echo "Types: deb"
        echo "URIs: $uris"
        echo "Suites: $suites"
        echo "Components: non-free"
        [ -n "$signedby" ] && echo "Signed-By: $signedby"
    } | $SUDO tee "$NONFREE" >/dev/null
fi

$SUDO apt-get update -qq
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
ensure_locales
