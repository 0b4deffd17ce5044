#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer and runs each for a
# bounded time from the committed corpus, under the address and
# undefined-behaviour sanitizers (leak detection on).
#
#   fuzz/run-ci.sh [SECONDS-PER-TARGET]      (default 30; FUZZ_SECONDS too)
#
# The committed corpus is only read: the run works on a copy, so new inputs
# it finds stay in the build directory (build/fuzz/corpus/<target>) for
# whoever wants to merge them. A crash, sanitizer report, leak or hang
# leaves its input in build/fuzz/artifacts/ and fails the run; add it to
# fuzz/corpus/<target>/ as regress-<name> once it is fixed.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-${FUZZ_SECONDS:-30}}
build=${FUZZ_BUILD_DIR:-build/fuzz}

if ! command -v clang++ >/dev/null 2>&1; then
    echo "fuzz: clang++ not found (Debian: apt-get install clang libclang-rt-14-dev)" >&2
    exit 1
fi

CC=clang CXX=clang++ cmake -S fuzz -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j 2

mkdir -p "$build/artifacts"
status=0
# The targets fuzz/targets.cmake lists, as the configure step wrote them.
mapfile -t targets <"$build/targets.txt"
for target in "${targets[@]}"; do
    corpus="$build/corpus/$target"
    mkdir -p "$corpus"
    cp -n fuzz/corpus/"$target"/* "$corpus"/ 2>/dev/null || true
    log="$build/$target.log"
    echo "fuzz: $target for ${seconds}s"
    # Standard error of the token (its precondition reports) is closed;
    # the engine and the sanitizers still report there.
    if ! "$build/fuzz-$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -close_fd_mask=2 -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" \
        "$corpus" >"$log" 2>&1; then
        echo "fuzz: $target FAILED; the last lines of $log:" >&2
        tail -n 60 "$log" >&2
        status=1
    fi
    grep -E "^stat::(number_of_executed_units|new_units_added)" "$log" |
        sed "s/^/fuzz: $target /" || true
done
exit $status
