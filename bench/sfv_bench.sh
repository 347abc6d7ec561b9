#!/bin/sh
# Times checking a 512 MiB set of files against its SFV file: rhash -c against sfv_check.
# Usage: bench/sfv_bench.sh [path/to/sfv_check] [runs]
set -eu

here=$(cd "$(dirname "$0")" && pwd)
checker=${1:-$here/../build/bench/sfv_check}
runs=${2:-5}
files=8
file_mib=64

if [ ! -x "$checker" ]; then
    echo "sfv_bench: $checker not found; build the sfv_check target first" >&2
    exit 2
fi
checker=$(cd "$(dirname "$checker")" && pwd)/$(basename "$checker")
command -v rhash >/dev/null || { echo "sfv_bench: rhash is not installed" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/sfv-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
cd "$work"

i=1
while [ "$i" -le "$files" ]; do
    head -c "${file_mib}M" /dev/urandom > "file$i.bin"
    i=$((i + 1))
done
rhash --sfv file*.bin > set.sfv

# Both must agree the set is intact before their times mean anything; this also
# brings every file into the page cache.
rhash -c set.sfv > /dev/null
"$checker" set.sfv

median() {
    sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

now() {
    date +%s.%N
}

if command -v hyperfine >/dev/null; then
    hyperfine --warmup 1 --runs "$runs" --export-csv times.csv \
        'rhash -c set.sfv' "'$checker' set.sfv" > /dev/null
    # Columns: command,mean,stddev,median,...; rows in the order given above.
    rhash_s=$(awk -F, 'NR == 2 { print $4 }' times.csv)
    ours_s=$(awk -F, 'NR == 3 { print $4 }' times.csv)
else
    : > rhash.times
    : > ours.times
    # Alternated so any drift in machine load hits both alike.
    i=1
    while [ "$i" -le "$runs" ]; do
        start=$(now)
        rhash -c set.sfv > /dev/null
        end=$(now)
        echo "$end $start" | awk '{ print $1 - $2 }' >> rhash.times
        start=$(now)
        "$checker" set.sfv
        end=$(now)
        echo "$end $start" | awk '{ print $1 - $2 }' >> ours.times
        i=$((i + 1))
    done
    rhash_s=$(median < rhash.times)
    ours_s=$(median < ours.times)
fi

echo "set: $files files of $file_mib MiB, median of $runs runs"
printf 'rhash -c:   %.3f s\n' "$rhash_s"
printf 'sfv_check:  %.3f s\n' "$ours_s"
echo "$ours_s $rhash_s" | awk '{ printf "ratio:      %.2f (sfv_check / rhash)\n", $1 / $2 }'
