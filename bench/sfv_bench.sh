#!/bin/sh
# Times checking a 512 MiB set of files against its SFV file: sfv_check against
# reading the files (cat > /dev/null, the bar) and against rhash -c.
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

# Alternated, one run of each command per round, so that any drift in the
# machine's load hits all three alike; the first round only warms up.
: > cat.times
: > rhash.times
: > ours.times
timed() {
    start=$(now)
    sh -c "$2" > /dev/null
    end=$(now)
    [ "$round" -eq 0 ] || echo "$end $start" | awk '{ print $1 - $2 }' >> "$1"
}
round=0
while [ "$round" -le "$runs" ]; do
    timed cat.times 'cat file*.bin'
    timed rhash.times 'rhash -c set.sfv'
    timed ours.times "'$checker' set.sfv"
    round=$((round + 1))
done
cat_s=$(median < cat.times)
rhash_s=$(median < rhash.times)
ours_s=$(median < ours.times)

echo "set: $files files of $file_mib MiB, median of $runs runs"
printf 'cat:        %.3f s\n' "$cat_s"
printf 'rhash -c:   %.3f s\n' "$rhash_s"
printf 'sfv_check:  %.3f s\n' "$ours_s"
echo "$ours_s $cat_s" | awk '{ printf "ratio:      %.2f (sfv_check / cat)\n", $1 / $2 }'
echo "$ours_s $rhash_s" | awk '{ printf "ratio:      %.2f (sfv_check / rhash)\n", $1 / $2 }'
