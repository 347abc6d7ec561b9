#!/bin/bash
# Times quarvel-cli against the tools people use today, side by side with hyperfine, and prints a table.
# Usage: [BENCH_ROWS=REGEX] bench/bench.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR holds src/quarvel-cli and bench/sfv_check (default: build next to
# this folder); RUNS is the number of timed runs per command (default 5);
# BENCH_ROWS, an extended regular expression, keeps only the rows it matches.
# Put TMPDIR on a tmpfs (/dev/shm) for the write floor to be the floor: then
# neither side waits for the disk's write-back.
# Builds a deterministic corpus below $TMPDIR (about 6 GiB at most, removed at
# the end), makes the archives with the real tools, checks that quarvel-cli
# writes what the reference tool writes, then times every row with hyperfine in
# rounds that run each command once (after one round that warms the caches): a
# fresh empty destination per run, files in the page cache, medians over the rounds.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
runs=${2:-5}
cli=$build/src/quarvel-cli
sfv_check=$build/bench/sfv_check
for program in "$cli" "$sfv_check"; do
    [ -x "$program" ] || { echo "bench: $program not found; build it first" >&2; exit 2; }
done
for tool in zip tar xz 7z rar unrar bsdtar unzip cksfv rhash hyperfine python3 /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is not installed" >&2; exit 2; }
done
# RAR 4 volumes need the rar of Debian 11; without it that row is left out.
rar4=$(sh "$here/../scripts/fetch-old-rar.sh" 2>/dev/null) || rar4=

work=$(mktemp -d "${TMPDIR:-/tmp}/quarvel-bench-XXXXXX")
trap 'cd / && rm -rf "$work"' EXIT INT TERM
cd "$work"
mkdir a a/v5 a/v4 a/small sets

say() {
    echo "bench: $*" >&2
}

say "making the corpus"
python3 "$here/make_zip_tree.py" corpus > corpus.txt
mkdir blob
python3 "$here/make_bench_data.py" blob blob/blob.bin 512
python3 "$here/make_bench_data.py" tiny tiny 100000
python3 "$here/make_bench_data.py" empty-zip a/empty.zip 1000000
python3 "$here/make_bench_data.py" small small 20000

say "making the archives"
(cd corpus && zip -q -r ../a/corpus.zip .)
tar -C corpus -czf a/corpus.tar.gz .
# xz -T2 writes the stream in blocks that decode apart; -T1 writes one block.
tar -C corpus -cf - . | xz -T2 > a/corpus.tar.xz
tar -C corpus -cf - . | xz -T1 > a/corpus-one-block.tar.xz
(cd corpus && 7z a -bd -bso0 ../a/corpus.7z .)
(cd corpus && 7z a -bd -bso0 -ms=off ../a/corpus-not-solid.7z .)
(cd corpus && rar a -idq -r ../a/corpus.rar .)
(cd blob && rar a -idq -m0 -v64m ../a/v5/blob.rar blob.bin)
# rar pads the volume numbers when it expects many: the first volume is the first name.
volumes=(a/v5/blob.part*.rar)
v5_first=${volumes[0]}
(cd a/v5 && cksfv -q blob.part*.rar > blob.sfv)
[ -z "$rar4" ] || (cd blob && "$rar4" a -idq -ma4 -m0 -v64m -vn ../a/v4/blob.rar blob.bin)
# Two sets of 128 MiB in 32 MiB volumes, stored in one zip.
head -c 128M blob/blob.bin > sets/one.bin
tail -c 128M blob/blob.bin > sets/two.bin
(cd sets && rar a -idq -m0 -v32m one.rar one.bin && rar a -idq -m0 -v32m two.rar two.bin &&
    zip -q -0 ../a/sets.zip ./*.rar)
one=(sets/one.part*.rar) two=(sets/two.part*.rar)
sets_first="${one[0]#sets/} ${two[0]#sets/}"
(cd tiny && zip -q -r ../a/tiny.zip .)
(cd small && rar a -idq -r -m0 -v12m ../a/small/small.rar .)
small_volumes=(a/small/small.part*.rar)
small_first=${small_volumes[0]}
rm -rf corpus blob sets tiny small

# Medians per command over the rounds' hyperfine reports (each holds one run of every command).
medians() {
    python3 -c 'import json, statistics, sys
rounds = [json.load(open(f))["results"] for f in sys.argv[1:]]
print(" ".join("%.3f" % statistics.median(r[i]["mean"] for r in rounds) for i in range(len(rounds[0]))))' "$@"
}

# Peak resident memory in MiB of a command and everything it starts.
peak_mib() {
    sh -c "${PREPARE:-rm -rf out && mkdir out}"
    /usr/bin/time -f %M -o rss.txt sh -c "$1" > /dev/null 2>&1 || true
    awk '{ printf "%.0f", $1 / 1024 }' rss.txt
}

echo "Corpus: $(cat corpus.txt) in nested folders; 512 MiB of random bytes in 64 MiB volumes;"
echo "100,000 files of 10 to 200 bytes; 20,000 files of 10 B to 3 KiB stored in 12 MiB volumes;"
echo "a ZIP of 1,000,000 empty files. Medians of $runs runs, $(nproc) CPUs, $(date +%Y-%m-%d)."
echo "Output on $(stat -f -c %T "$work"). Write floor: cp -a of the tree the row writes, in the same rounds."
echo
echo "| Row | quarvel-cli | Reference | Ratio | Target | Write floor (cp -a) | Other peers | Peak memory: quarvel-cli / reference |"
echo "| --- | ---: | ---: | ---: | ---: | ---: | --- | ---: |"

# Keeps one core spinning while BUSY is set, as another program would.
spinner=
start_busy() {
    [ -n "${BUSY:-}" ] || return 0
    sh -c 'while :; do :; done' &
    spinner=$!
}
stop_busy() {
    [ -z "$spinner" ] || { kill "$spinner"; wait "$spinner" 2>/dev/null || true; }
    spinner=
}
trap 'stop_busy; cd / && rm -rf "$work"' EXIT INT TERM

# row NAME TARGET COMPARE QUARVEL-COMMAND REFERENCE-LABEL REFERENCE-COMMAND [LABEL COMMAND]...
# COMPARE is yes when both must write the same tree, which is then also copied
# with cp -a as the write floor; TARGET "-" is a row without one. PREPARE, when
# set, runs before every timed run instead of emptying out/; BUSY, when set,
# keeps one core busy while the row runs; ROUNDS overrides the rounds.
# Prints one table row.
row() {
    local name=$1 target=$2 compare=$3
    shift 3
    [[ $name =~ ${BENCH_ROWS:-.} ]] || return 0
    local labels=(quarvel-cli) commands=("$1")
    shift
    while [ $# -gt 0 ]; do
        labels+=("$1")
        commands+=("$2")
        shift 2
    done
    say "$name"
    if [ "$compare" = yes ]; then
        rm -rf out ref && mkdir out
        sh -c "${commands[1]}" > /dev/null
        mv out ref && mkdir out
        sh -c "${commands[0]}" > /dev/null
        if ! diff -r ref out > diff.txt; then
            say "$name: quarvel-cli wrote other files than ${labels[1]}"
            head diff.txt >&2
            exit 1
        fi
        mv ref floor
    fi
    local named=() i
    for i in "${!labels[@]}"; do
        named+=(-n "${labels[$i]}" "${commands[$i]}")
    done
    [ "$compare" != yes ] || named+=(-n "cp -a" "cp -a floor/. out/")
    # Round by round, every command once per round: the machine's drift over a
    # row then weighs on every command alike. The first round warms the caches.
    local round reports=()
    start_busy
    for ((round = 0; round <= ${ROUNDS:-$runs}; ++round)); do
        hyperfine --style none --runs 1 --prepare "${PREPARE:-rm -rf out && mkdir out && sync}" \
            --export-json "round$round.json" "${named[@]}" > /dev/null 2>&1
        [ "$round" -eq 0 ] || reports+=("round$round.json")
    done
    local times
    read -r -a times <<< "$(medians "${reports[@]}")"
    rm -f round*.json
    local floor=-
    if [ "$compare" = yes ]; then
        floor=$(awk -v a="${times[0]}" -v f="${times[${#labels[@]}]}" 'BEGIN { printf "%.3f s (%.2fx)", f, a / f }')
    fi
    local others=
    for ((i = 2; i < ${#labels[@]}; ++i)); do
        others+="${others:+, }${labels[$i]} ${times[$i]} s"
    done
    local ratio
    ratio=$(awk -v a="${times[0]}" -v b="${times[1]}" 'BEGIN { printf "%.2fx", a / b }')
    local bound="<= $target"
    [ "$target" != - ] || bound="-"
    echo "| $name | ${times[0]} s | ${labels[1]} ${times[1]} s | $ratio | $bound | $floor | $others |" \
        "$(peak_mib "${commands[0]}") / $(peak_mib "${commands[1]}") MiB |"
    stop_busy
    rm -rf out copy floor
}

q="'$cli' --no-config --overwrite=always -d out"
row "ZIP, deflate" 0.40x yes "$q a/corpus.zip" \
    "bsdtar -xf" "bsdtar -xf a/corpus.zip -C out" \
    "unzip -q" "unzip -q a/corpus.zip -d out"
row "tar.gz" 0.45x yes "$q a/corpus.tar.gz" \
    "bsdtar -xf" "bsdtar -xf a/corpus.tar.gz -C out" \
    "tar -xzf" "tar -xzf a/corpus.tar.gz -C out"
row "tar.xz in blocks (xz -T2)" 0.65x yes "$q a/corpus.tar.xz" \
    "bsdtar -xf" "bsdtar -xf a/corpus.tar.xz -C out" \
    "tar -xJf" "tar -xJf a/corpus.tar.xz -C out"
row "tar.xz, one block" 1.05x yes "$q a/corpus-one-block.tar.xz" \
    "bsdtar -xf" "bsdtar -xf a/corpus-one-block.tar.xz -C out" \
    "tar -xJf" "tar -xJf a/corpus-one-block.tar.xz -C out"
row "7z (LZMA2)" 1.05x yes "$q a/corpus.7z" \
    "bsdtar -xf" "bsdtar -xf a/corpus.7z -C out" \
    "7z x" "7z x -y -bd -bso0 a/corpus.7z -oout"
row "7z, not solid (-ms=off)" 0.80x yes "$q a/corpus-not-solid.7z" \
    "7z x" "7z x -y -bd -bso0 a/corpus-not-solid.7z -oout" \
    "bsdtar -xf" "bsdtar -xf a/corpus-not-solid.7z -C out"
# Debian's 7-Zip has no RAR decompressor, so it reads only the stored volumes.
row "RAR 5, one archive" 1.05x yes "$q a/corpus.rar" \
    "unrar x" "unrar x -idq a/corpus.rar out/" \
    "bsdtar -xf" "bsdtar -xf a/corpus.rar -C out"
row "RAR 5 volumes, 512 MiB" 1.05x yes "$q $v5_first" \
    "unrar x" "unrar x -idq $v5_first out/" \
    "7z x" "7z x -y -bd -bso0 $v5_first -oout"
# What deleting a set volume by volume costs: without an SFV file the library
# tests the whole set beside the unpacking, and no volume goes before the test
# passed; with one, the SFV check vouches for it first. Each run unpacks a
# fresh copy of the set.
PREPARE="rm -rf out copy && mkdir out && cp -r a/v5 copy && sync" \
    row "RAR 5 volumes, deleted as unpacked (library test first)" 1.25x no \
    "$q --delete-sources --no-keep-sources-without-sfv copy/${v5_first#a/v5/}" \
    "unrar x, volumes kept" "unrar x -idq copy/${v5_first#a/v5/} out/"
PREPARE="rm -rf out copy && mkdir out && cp -r a/v5 copy && sync" \
    row "RAR 5 volumes, deleted as unpacked (SFV check first)" - no \
    "$q --delete-sources --check-crc --no-preserve-subdirs copy" \
    "unrar x, volumes kept" "unrar x -idq copy/${v5_first#a/v5/} out/"
if [ -n "$rar4" ]; then
    row "RAR 4 volumes (.rNN), 512 MiB" 1.05x yes "$q a/v4/blob.rar" \
        "unrar x" "unrar x -idq a/v4/blob.rar out/"
else
    echo "| RAR 4 volumes (.rNN), 512 MiB | left out: the rar of Debian 11 could not be had | | | | | |"
fi
# A stored set of many small files: the helper passes over them in runs while the engine copies them.
row "RAR 5 volumes, 20,000 small stored files" 1.00x yes "$q $small_first" \
    "unrar x" "unrar x -idq $small_first out/"
row "zip of two RAR sets, both passes" 1.10x yes "$q a/sets.zip" \
    "7z x, both passes" "7z x -y -bd -bso0 a/sets.zip -oout && for f in $sets_first; do 7z x -y -bd -bso0 out/\$f -oout; done" \
    "unzip + unrar" "unzip -q a/sets.zip -d out && for f in $sets_first; do unrar x -idq out/\$f out/; done"
row "SFV over the volumes (sfv_check)" 1.15x no "'$sfv_check' a/v5/blob.sfv" \
    "cat > /dev/null" "cat a/v5/blob.part*.rar > /dev/null" \
    "cksfv -f" "cksfv -q -g a/v5/blob.sfv" \
    "rhash -c" "cd a/v5 && rhash -c blob.sfv"
row "zip of 100,000 tiny files" 0.60x yes "$q a/tiny.zip" \
    "bsdtar -xf" "bsdtar -xf a/tiny.zip -C out" \
    "unzip -q" "unzip -q a/tiny.zip -d out"
ROUNDS=2 row "ZIP of 1,000,000 empty files" 0.50x yes "$q a/empty.zip" \
    "bsdtar -xf" "bsdtar -xf a/empty.zip -C out"
# Where the second core is taken, what is left is each decoder's own speed.
for name in "ZIP, deflate:corpus.zip:-" "tar.gz:corpus.tar.gz:0.80x" "tar.xz in blocks (xz -T2):corpus.tar.xz:0.90x"; do
    IFS=: read -r label file target <<< "$name"
    BUSY=1 row "$label, one core busy" "$target" yes "$q a/$file" \
        "bsdtar -xf" "bsdtar -xf a/$file -C out"
done
