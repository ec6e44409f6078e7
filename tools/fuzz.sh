#!/usr/bin/env bash
# Runs each libFuzzer target for a fixed time.
#   tools/fuzz.sh BUILD_DIR SECONDS
# BUILD_DIR is a clang build with TARVEX_BUILD_FUZZERS=ON; the targets, and
# the longest input each is given, are those its fuzz-targets.txt names (the
# list in tests/fuzz/CMakeLists.txt). The seeds are made afresh from
# ../shared/corpus each run; what a target learns is kept in
# BUILD_DIR/fuzz-corpus/TARGET for the next run.
#
# Besides a crash, a sanitizer report or a wrong answer, two things are
# findings: one allocation of more than 256 MB (an -oom- input), since the
# targets keep their work small (inputs of tens of KB at most, a bounded
# token count or a max_length) and such an allocation is a few hostile bytes
# making tarvex build something huge; and an input that takes more than 30 s
# (a -timeout- input), since work must stay linear in the input.
#
# An input that fails is saved as BUILD_DIR/fuzz-findings/TARGET-crash-* (or
# -leak-, -timeout-, -oom-), that target's run stops and this script exits
# non-zero: minimise it with `BUILD_DIR/fuzz_TARGET -minimize_crash=1 FILE`,
# fix the fault, and keep the input in tests/fuzz/regressions/TARGET/ so the
# unit tests replay it.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:?usage: tools/fuzz.sh BUILD_DIR SECONDS}
seconds=${2:?usage: tools/fuzz.sh BUILD_DIR SECONDS}
build=$(cd "$build" && pwd)

rm -rf "$build/fuzz-seeds"
"$build/tarvex_fuzz_seeds" ../shared/corpus "$build/fuzz-seeds"
mkdir -p "$build/fuzz-findings"

mapfile -t targets <"$build/fuzz-targets.txt"
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets listed in $build/fuzz-targets.txt" >&2; exit 1; }

# Runs one target; its summary, or the end of its log on a failure, goes to
# its own file so that targets run side by side do not interleave.
fuzz_one() {
    local target=$1 max_len=$2
    local corpus="$build/fuzz-corpus/$target"
    local log="$build/fuzz-findings/$target.log"
    local summary="$build/fuzz-findings/$target.summary"
    # A target the seed writer has nothing for starts from its regressions.
    mkdir -p "$corpus" "$build/fuzz-seeds/$target"
    # Longer seeds are cut to max_len. The saved inputs of earlier runs come
    # along as seeds; the regression inputs too. The RSS limit, well above the
    # malloc limit, catches memory piled up in many small allocations or
    # leaked across runs, while leaving room for AddressSanitizer's
    # quarantine and shadow and for the corpus.
    if UBSAN_OPTIONS=print_stacktrace=1 "$build/fuzz_$target" -max_total_time="$seconds" -max_len="$max_len" -timeout=30 \
        -malloc_limit_mb=256 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/fuzz-findings/$target-" \
        "$corpus" "$build/fuzz-seeds/$target" "tests/fuzz/regressions/$target" >"$log" 2>&1; then
        { echo "fuzz_$target: ${seconds}s"
          grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb|^#[0-9]+ +DONE' "$log" | sed "s/^/  /"; } >"$summary"
    else
        { echo "fuzz_$target FAILED; the end of its log ($log):"; tail -n 60 "$log"; } >"$summary"
        return 1
    fi
}

# FUZZ_JOBS targets at a time (default 1): on a machine with cores to spare,
# `make fuzz` gives each target its full time in a fraction of the wall time.
jobs=${FUZZ_JOBS:-1}
status=0
running=0
for line in "${targets[@]}"; do
    read -r target max_len <<<"$line"
    echo "fuzz_$target: ${seconds}s started"
    fuzz_one "$target" "$max_len" &
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
        wait -n || status=1
        running=$((running - 1))
    fi
done
while [ "$running" -gt 0 ]; do
    wait -n || status=1
    running=$((running - 1))
done
for line in "${targets[@]}"; do
    read -r target _ <<<"$line"
    summary="$build/fuzz-findings/$target.summary"
    if grep -q FAILED "$summary"; then cat "$summary" >&2; else cat "$summary"; fi
done
exit $status
