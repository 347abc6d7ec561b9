#!/bin/sh
# Times extracting a 300 MiB deflate ZIP archive: bsdtar and unzip against extract_job.
# Usage: bench/zip_bench.sh [path/to/extract_job] [rounds]
set -eu

here=$(cd "$(dirname "$0")" && pwd)
job=${1:-$here/../build/bench/extract_job}
rounds=${2:-5}

absolute() {
    if [ ! -x "$1" ]; then
        echo "zip_bench: $1 not found; build the $(basename "$1") target first" >&2
        exit 2
    fi
    echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
}
job=$(absolute "$job")
for tool in bsdtar unzip zip python3; do
    command -v "$tool" >/dev/null || { echo "zip_bench: $tool is not installed" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/zip-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
cd "$work"

python3 "$here/make_zip_tree.py" tree > tree.txt
(cd tree && zip -q -r ../archive.zip .)
archive=$work/archive.zip
rm -rf tree

count=3

label() {
    case $1 in
        1) echo "bsdtar" ;;
        2) echo "unzip" ;;
        3) echo "extract_job" ;;
    esac
}

# Extracts the archive with tool number $1 into the existing directory $2.
extract() {
    case $1 in
        1) bsdtar -xf "$archive" -C "$2" ;;
        2) unzip -q "$archive" -d "$2" ;;
        3) "$job" "$2" "$archive" ;;
    esac
}

# Everything must write what bsdtar writes before its time means anything;
# this also brings the archive into the page cache.
mkdir ref
extract 1 ref
i=2
while [ "$i" -le "$count" ]; do
    rm -rf out
    mkdir out
    : > diff.txt
    if ! extract "$i" out || ! diff -r ref out > diff.txt; then
        echo "zip_bench: $(label "$i") failed or wrote other files than bsdtar:" >&2
        head -20 diff.txt >&2
        exit 1
    fi
    i=$((i + 1))
done
rm -rf ref out

now() {
    date +%s.%N
}

median() {
    sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# One timed extraction into a fresh empty directory; the previous output is
# removed and synced first so that no write-back from it lands in the timing.
run() {
    rm -rf dest
    mkdir dest
    sync
    start=$(now)
    extract "$1" dest
    end=$(now)
    echo "$end $start" | awk '{ print $1 - $2 }' >> "times.$1"
}

# The order rotates and reverses from round to round so that drift in machine
# load hits every tool alike.
round=1
while [ "$round" -le "$rounds" ]; do
    k=0
    while [ "$k" -lt "$count" ]; do
        j=$(( (k + round) % count ))
        [ $((round % 2)) -eq 0 ] || j=$((count - 1 - j))
        run $((j + 1))
        k=$((k + 1))
    done
    round=$((round + 1))
done
rm -rf dest

echo "archive: $(cat tree.txt), $(du -m "$archive" | cut -f1) MiB zipped; median of $rounds rounds"
bsdtar_s=$(median < times.1)
i=1
while [ "$i" -le "$count" ]; do
    seconds=$(median < "times.$i")
    echo "$seconds $bsdtar_s" | awk -v name="$(label "$i")" '{ printf "%-24s %6.3f s   %.2fx bsdtar\n", name, $1, $1 / $2 }'
    i=$((i + 1))
done
