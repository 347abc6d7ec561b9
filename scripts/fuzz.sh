#!/bin/sh
# Builds every libFuzzer target fuzz/fuzz_NAME.cpp into build-fuzz/ and runs each for a bounded time.
#
#   scripts/fuzz.sh [SECONDS]      seconds per target (default 60, or FUZZ_SECONDS)
#
# A target names what it needs in comment lines at its top:
#   // sources: src/a.cpp src/b.cpp      program sources compiled with it
#   // wx: base,xml                      toolkit libraries (wx-config --libs)
#   // libs: -lfoo                       further libraries
# Seeds come from fuzz/corpus/NAME/ (never written to), tokens from fuzz/NAME.dict when it exists;
# new inputs go to build-fuzz/corpus/NAME/,
# and a crashing input to build-fuzz/artifacts/. Exits non-zero when any target fails.
set -eu
cd "$(dirname "$0")/.."

seconds="${1:-${FUZZ_SECONDS:-60}}"
cxx="${FUZZ_CXX:-clang++}"
out=build-fuzz
mkdir -p "$out/artifacts"

field() {
    sed -n "s|^// $1: ||p" "$2" | head -n 1
}

failed=""
for target in fuzz/fuzz_*.cpp; do
    [ -e "$target" ] || continue
    name=$(basename "$target" .cpp)
    short=${name#fuzz_}
    echo "== $name: building"
    # shellcheck disable=SC2046,SC2086
    "$cxx" -std=c++17 -g -O1 -fno-omit-frame-pointer \
        -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
        -Isrc $(wx-config --cxxflags) \
        "$target" $(field sources "$target") \
        -o "$out/$name" \
        $(wx-config --libs "$(field wx "$target")") $(field libs "$target")

    corpus="$out/corpus/$short"
    mkdir -p "$corpus"
    seeds="fuzz/corpus/$short"
    [ -d "$seeds" ] || seeds=""
    dict=""
    [ -f "fuzz/$short.dict" ] && dict="-dict=fuzz/$short.dict"
    echo "== $name: running for ${seconds}s"
    # shellcheck disable=SC2086
    if "$out/$name" -max_total_time="$seconds" -timeout=20 -max_len=16384 -print_final_stats=1 $dict \
        -artifact_prefix="$out/artifacts/$short-" "$corpus" $seeds; then
        echo "== $name: clean"
    else
        echo "== $name: FAILED (see $out/artifacts/)"
        failed="$failed $name"
    fi
done

if [ -n "$failed" ]; then
    echo "fuzz: failing targets:$failed" >&2
    exit 1
fi
echo "fuzz: every target ran clean"
