#!/bin/sh
# Builds every libFuzzer target fuzz/fuzz_NAME.cpp into build-fuzz/ and runs each for a bounded time.
#
#   scripts/fuzz.sh [SECONDS] [NAME...]
#
#   SECONDS   time each target fuzzes (default 60, or FUZZ_SECONDS)
#   NAME      run only these targets (zip, rar, libarchive, sfv, settings, xmlconfig, ...);
#             e.g. `scripts/fuzz.sh 180 zip rar libarchive` gives the archive back ends longer
#
# Environment: FUZZ_CXX (default clang++), FUZZ_SECONDS, and FUZZ_KEEP_GOING=1 to go on after a
# crash (libFuzzer's fork mode) and keep every crashing input, for long runs; a run that kept
# any still fails.
# Needs clang with its libFuzzer runtime (clang, libclang-rt-*-dev), which scripts/setup.sh installs.
#
# A target names what it needs in comment lines at its top:
#   // sources: src/a.cpp src/b.cpp      program sources compiled with it
#   // wx: base,xml                      toolkit libraries (wx-config --libs)
#   // libs: -lfoo                       further libraries
#   // helper: src/prog.cpp -lfoo          a program the target starts, built beside it (optimised, no
#                                        sanitizer: it starts for every input, and fast)
#   // options: -max_len=65536           libFuzzer options that replace the defaults below
# Every target is compiled with the defines the core library carries (_UNIX, QUARVEL_VERSION).
# Seeds come from fuzz/corpus/NAME/ (never written to), tokens from fuzz/NAME.dict when it exists;
# new inputs go to build-fuzz/corpus/NAME/, and a crashing input to build-fuzz/artifacts/.
# Inputs in fuzz/regressions/NAME/ (past crashes; README.md there says what each shows) are run
# once before fuzzing and must pass.
# Each target runs with TMPDIR set to a fresh directory, removed afterwards, so that the
# scratch trees it makes are gone even after a crash.
# Exits non-zero when any target fails to build, fails a regression input or finds a crash.
set -eu
cd "$(dirname "$0")/.."

seconds="${FUZZ_SECONDS:-60}"
if [ $# -gt 0 ]; then
    seconds=$1
    shift
fi
case "$seconds" in
'' | *[!0-9]*)
    echo "usage: scripts/fuzz.sh [SECONDS] [NAME...]" >&2
    exit 2
    ;;
esac
cxx="${FUZZ_CXX:-clang++}"
out=build-fuzz
mkdir -p "$out/artifacts" "$out/obj"

field() {
    sed -n "s|^// $1: ||p" "$2" | head -n 1
}

version=$(sed -n 's/^project(Quarvel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "fuzz: no project version in CMakeLists.txt" >&2; exit 1; }
common="-std=c++17 -g -D_UNIX -Isrc"
# The engine finds its helper programs beside the running target.
flags="$common -O1 -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -DQUARVEL_VERSION=\"$version\"
 -DQUARVEL_HELPER_FROM_BIN=\".\" -DQUARVEL_BUILD_HELPER_DIR=\"$PWD/$out\""

if [ $# -gt 0 ]; then
    targets=""
    for name in "$@"; do
        [ -f "fuzz/fuzz_$name.cpp" ] || { echo "fuzz: no target fuzz/fuzz_$name.cpp" >&2; exit 2; }
        targets="$targets fuzz/fuzz_$name.cpp"
    done
else
    targets=$(ls fuzz/fuzz_*.cpp 2>/dev/null || true)
fi

# Program sources are compiled once per run (not kept between runs: their headers may have changed).
rm -f "$out"/obj/*.o
object() {
    o="$out/obj/$(echo "$1" | tr / _).o"
    if [ ! -f "$o" ]; then
        # shellcheck disable=SC2086
        "$cxx" $flags $(wx-config --cxxflags) -c "$1" -o "$o" || return 1
    fi
    echo "$o"
}

# Scratch trees in memory when there is a writable /dev/shm and no TMPDIR says otherwise.
scratchBase=${TMPDIR:-}
if [ -z "$scratchBase" ]; then
    scratchBase=/tmp
    [ -d /dev/shm ] && [ -w /dev/shm ] && scratchBase=/dev/shm
fi

failed=""
for target in $targets; do
    name=$(basename "$target" .cpp)
    short=${name#fuzz_}
    echo "== $name: building"
    objects=""
    built=yes
    for source in $(field sources "$target"); do
        if o=$(object "$source"); then
            objects="$objects $o"
        else
            built=no
        fi
    done
    helper=$(field helper "$target")
    if [ -n "$helper" ]; then
        helperSource=${helper%% *}
        # shellcheck disable=SC2086
        "$cxx" $common -O2 "$helperSource" -o "$out/$(basename "$helperSource" .cpp)" ${helper#"$helperSource"} || built=no
    fi
    # shellcheck disable=SC2046,SC2086
    if [ "$built" = no ] || ! "$cxx" $flags -Ifuzz $(wx-config --cxxflags) "$target" $objects -o "$out/$name" \
        $(wx-config --libs "$(field wx "$target")") $(field libs "$target"); then
        echo "== $name: FAILED to build"
        failed="$failed $name"
        continue
    fi

    # Absolute: a target may change the working directory while an input runs.
    corpus="$PWD/$out/corpus/$short"
    mkdir -p "$corpus"
    seeds="fuzz/corpus/$short"
    [ -d "$seeds" ] || seeds=""
    dict=""
    [ -f "fuzz/$short.dict" ] && dict="-dict=fuzz/$short.dict"
    scratch=$(mktemp -d "$scratchBase/quarvel-fuzz-$short-XXXXXX")
    ok=yes

    regressions=$(ls "fuzz/regressions/$short"/* 2>/dev/null | grep -v '\.md$' || true)
    if [ -n "$regressions" ]; then
        echo "== $name: running the inputs of fuzz/regressions/$short/"
        # shellcheck disable=SC2086
        if ! TMPDIR="$scratch" "$out/$name" -timeout=20 $(field options "$target") $regressions; then
            echo "== $name: a regression input FAILED"
            ok=no
        fi
    fi

    echo "== $name: running for ${seconds}s"
    keepGoing=""
    [ -n "${FUZZ_KEEP_GOING:-}" ] && keepGoing="-fork=1 -ignore_crashes=1 -ignore_ooms=1 -ignore_timeouts=1"
    before=$(ls "$out/artifacts" 2>/dev/null | grep -c "^$short-" || true)
    targetOk=yes
    # shellcheck disable=SC2046,SC2086
    if ! TMPDIR="$scratch" "$out/$name" -max_total_time="$seconds" -timeout=20 -max_len=16384 \
        $(field options "$target") -print_final_stats=1 $dict $keepGoing \
        -artifact_prefix="$PWD/$out/artifacts/$short-" "$corpus" $seeds; then
        targetOk=no
    fi
    # Going on after a crash, the run itself ends well: what it found is in the artifacts.
    after=$(ls "$out/artifacts" 2>/dev/null | grep -c "^$short-" || true)
    [ "$after" -gt "$before" ] && targetOk=no
    if [ "$targetOk" = no ]; then
        ok=no
        echo "== $name: FAILED (see $out/artifacts/)"
    fi
    # An archive may have left read-only directories behind a crash.
    chmod -R u+rwx "$scratch" 2>/dev/null || true
    rm -rf "$scratch" || echo "== $name: could not remove $scratch" >&2
    if [ "$ok" = yes ]; then
        echo "== $name: clean"
    else
        failed="$failed $name"
    fi
done

if [ -n "$failed" ]; then
    echo "fuzz: failing targets:$failed" >&2
    exit 1
fi
echo "fuzz: every target ran clean"
