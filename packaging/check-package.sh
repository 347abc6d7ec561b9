#!/bin/sh
# Builds the Debian package with scripts/package.sh, checks it with lintian,
# installs it, uses what it installed as a user would (quarvel-cli on a RAR
# archive holding a ZIP archive, the window under a virtual X server, the
# manual pages, Tab completion), removes it and checks that nothing of it is
# left. Installing needs root or password-less sudo; without either it skips.
# Usage: packaging/check-package.sh [build dir, default build-deb]
set -eu
cd "$(dirname "$0")/.."
here=$(pwd)
dir=${1:-build-deb}

say() { echo "package: $*"; }
# installed, config-files, not-installed, or nothing for a package dpkg never saw.
state() { dpkg-query -W -f='${db:Status-Status}' quarvel 2>/dev/null || true; }
fail() {
    say "FAILED: $*"
    exit 1
}

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    if sudo -n true 2>/dev/null; then
        SUDO="sudo -n"
    else
        say "skipped: installing a package into /usr needs root or password-less sudo, and $(id -un) has neither"
        exit 0
    fi
fi
if [ "$(state)" = installed ]; then
    say "skipped: a quarvel package is installed on this machine already, and the test would replace and remove it"
    exit 0
fi

./scripts/package.sh "$dir"
deb=$(ls "$here/$dir"/quarvel_*.deb)

# No warning is accepted, nor any error.
lintian --fail-on error,warning "$deb" || fail "lintian found errors or warnings"
say "lintian: no errors, no warnings"
# SFV checks take their CRC-32 from ISA-L: dpkg-shlibdeps must have found it.
dpkg-deb -f "$deb" Depends | grep -q 'libisal2' || fail "the package does not depend on libisal2"
say "depends on $(dpkg-deb -f "$deb" Depends | tr ',' '\n' | grep -o 'libisal2[^,]*')"

scratch=$(mktemp -d)
cleanup() {
    if [ -n "$(state)" ] && [ "$(state)" != not-installed ]; then
        $SUDO dpkg --purge quarvel >/dev/null || true
    fi
    rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

apt() {
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get -qq -o DPkg::Lock::Timeout=120 "$@"
}
apt install -y --no-install-recommends "$deb" >"$scratch/apt.log" 2>&1 ||
    { cat "$scratch/apt.log"; fail "apt-get could not install $deb"; }
dpkg-query -L quarvel >"$scratch/files"
say "installed $(wc -l <"$scratch/files") paths"

# What the desktop and the toolkit find, as after an installation by hand.
python3 data/check-install.py --installed /usr "$dir" io.github.quarvel.quarvel || fail "the installed tree is incomplete"
desktop-file-validate /usr/share/applications/quarvel.desktop || fail "the installed menu entry is not valid"

# The programs as the menu and a shell start them: from PATH, as a user with a home of their own.
export PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$scratch/home"
mkdir -p "$HOME"

# The RAR archive takes the installed helper in /usr/libexec, the ZIP archive
# inside it the second pass.
mkdir "$scratch/in" "$scratch/out"
(
    cd "$scratch/in"
    printf 'unpacked by the installed quarvel-cli\n' >note.txt
    zip -q inner.zip note.txt
    rar a -inul outer.rar inner.zip
    cksfv -q outer.rar >outer.sfv
)
quarvel-cli --no-config -q --check-crc -d "$scratch/out" "$scratch/in/outer.rar" >"$scratch/cli.log" ||
    fail "quarvel-cli exited with $?"
grep -qx 'Done.' "$scratch/cli.log" || { cat "$scratch/cli.log"; fail "quarvel-cli did not pass the SFV check"; }
cmp -s "$scratch/in/note.txt" "$scratch/out/note.txt" || fail "quarvel-cli did not unpack the ZIP archive inside the RAR archive"
say "quarvel-cli checked a RAR archive against its SFV file, unpacked it and the ZIP archive inside it"

# The window: shown within 20 seconds, with the settings file created where its manual page says.
xvfb-run -a -s "-screen 0 1280x1024x24" sh -c '
    quarvel & program=$!
    tries=0
    until xwininfo -name Quarvel 2>/dev/null | grep -q IsViewable; do
        tries=$((tries + 1))
        if [ $tries -gt 100 ] || ! kill -0 $program 2>/dev/null; then
            kill $program 2>/dev/null
            exit 1
        fi
        sleep 0.2
    done
    kill $program
    wait $program 2>/dev/null || true' || fail "the installed quarvel showed no window"
[ -f "$HOME/.quarvel/quarvel.xml" ] || fail "quarvel wrote no settings to ~/.quarvel/quarvel.xml"
say "quarvel showed its window"

for page in quarvel quarvel-cli; do
    found=$(man -w "$page") || fail "man finds no page for $page"
    [ "$found" = "/usr/share/man/man1/$page.1.gz" ] || fail "man -w $page gives $found"
done
# Every installed path the pages name is there.
named=0
for path in $(zcat /usr/share/man/man1/quarvel.1.gz /usr/share/man/man1/quarvel-cli.1.gz |
    sed -n 's/^\.I \(\/.*\)/\1/p' | sed 's/\\-/-/g'); do
    # shellcheck disable=SC2086
    ls -d $path >/dev/null 2>&1 || fail "a manual page names $path, which is not installed"
    named=$((named + 1))
done
[ "$named" -ge 3 ] || fail "the manual pages name $named installed paths, not the helper, catalogs and language directory"
say "man finds both pages, and the $named installed paths they name"

bash data/check-completion.sh || fail "Tab completion of the installed quarvel-cli"

apt purge -y quarvel >"$scratch/apt.log" 2>&1 || { cat "$scratch/apt.log"; fail "apt-get could not remove quarvel"; }
case $(state) in
    "" | not-installed) ;;
    *) fail "quarvel is still known to dpkg as $(state)" ;;
esac
# Only directories that other packages own as well may stay.
left=0
while read -r path; do
    [ -e "$path" ] || [ -L "$path" ] || continue
    if [ -d "$path" ] && dpkg-query -S "$path" >/dev/null 2>&1; then
        continue
    fi
    say "left after removal: $path"
    left=1
done <"$scratch/files"
[ "$left" -eq 0 ] || fail "the removal left files behind"
say "removed, nothing left"
say "every check passed"
