#!/bin/bash
# Completes quarvel-cli command lines as bash hands them to a completion and
# checks what is offered.
#
# Usage: check-completion.sh FILE   the completion in FILE (quarvel-cli on PATH)
#        check-completion.sh        the completion that bash-completion finds itself
set -u

# shellcheck disable=SC1091
. /usr/share/bash-completion/bash_completion
if [ $# -ge 1 ]; then
    # shellcheck disable=SC1090
    . "$1"
elif ! __load_completion quarvel-cli; then
    echo "completion: bash-completion finds no completion for quarvel-cli"
    exit 1
fi
function=$(complete -p quarvel-cli 2>/dev/null | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
if [ -z "$function" ]; then
    echo "completion: no completion function is registered for quarvel-cli"
    exit 1
fi

# Outside of a completion compopt has nothing to set; remember what was asked.
nospace=
compopt()
{
    [[ " $* " == *" -o nospace "* ]] && nospace=yes
    return 0
}

# Completes LINE at its end, with '=' a word of its own as readline splits it;
# leaves the offers, sorted, in $got (in this shell, as it does $nospace).
offers()
{
    local line=$1 word
    local -a typed
    read -ra typed <<<"$line"
    [[ $line == *' ' ]] && typed+=("")
    COMP_WORDS=()
    for word in "${typed[@]}"; do
        if [[ $word == ?*=* ]]; then
            COMP_WORDS+=("${word%%=*}" "=")
            [[ -n ${word#*=} ]] && COMP_WORDS+=("${word#*=}")
        else
            COMP_WORDS+=("$word")
        fi
    done
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    nospace=
    "$function" quarvel-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort | paste -sd ' ' -)
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
mkdir unpacked
touch album.zip album.rar

failed=0
expect()
{
    offers "$1"
    if [ "$got" != "$2" ]; then
        echo "completion: '$1' offers '$got', expected '$2'"
        failed=1
    fi
}

expect 'quarvel-cli --ove' '--overwrite='
[ "$nospace" = yes ] || { echo "completion: '--overwrite=' is followed by a space"; failed=1; }
expect 'quarvel-cli --overwrite=' 'always ask never'
expect 'quarvel-cli --overwrite=a' 'always ask'
expect 'quarvel-cli --overwrite ' 'always ask never'
expect 'quarvel-cli --own-folder=' 'never several'
expect 'quarvel-cli --own-folder ' 'never several'
expect 'quarvel-cli -d ' 'unpacked'
expect 'quarvel-cli --dest=' 'unpacked'
expect 'quarvel-cli -q --dest ' 'unpacked'
expect 'quarvel-cli --config ' 'album.rar album.zip unpacked'
expect 'quarvel-cli -d unpacked ' 'album.rar album.zip unpacked'
expect 'quarvel-cli -d unpacked album.z' 'album.zip'
expect 'quarvel-cli --keep ' ''
expect 'quarvel-cli --no-keep' '--no-keep-overwritten --no-keep-sources-without-sfv'
expect 'quarvel-cli --pr' '--preserve-subdirs'

# Every option offered is one that quarvel-cli takes: with --help after it
# (and after an argument for those that need one) it exits with 0, not 2.
offers 'quarvel-cli -'
all=$got
for option in -d --no-preserve-subdirs -q --overwrite= --version; do
    [[ " $all " == *" $option "* ]] || { echo "completion: '$option' is not offered"; failed=1; }
done
for option in $all; do
    case $option in
        --own-folder=) quarvel-cli "${option}never" --help >/dev/null 2>&1 ;;
        *=) quarvel-cli "${option}ask" --help >/dev/null 2>&1 ;;
        *) quarvel-cli "$option" unpacked --help >/dev/null 2>&1 ;;
    esac
    status=$?
    [ "$status" -eq 0 ] || { echo "completion: offers '$option', which quarvel-cli refuses ($status)"; failed=1; }
done

count=$(wc -w <<<"$all")
if [ "$failed" -eq 0 ]; then
    echo "completion: every case passed ($count options offered)"
fi
exit "$failed"
