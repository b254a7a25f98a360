#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: optimised, then under
# AddressSanitizer + UndefinedBehaviorSanitizer, the concurrency tests under
# ThreadSanitizer, and each fuzz target for a bounded time.
#   QZ_FUZZ_BUDGET   seconds of fuzzing in all, shared by the targets (default
#                    240, at least 10 a target; 0 skips fuzzing)
#   QZ_SKIP_SANITIZERS=1  only the optimised pass (for quick local runs)
set -euo pipefail
cd "$(dirname "$0")"
. cmake/scripts_common.sh
qz_install_packages
jobs=$(qz_jobs)
fuzz_budget=${QZ_FUZZ_BUDGET:-240}

run_ctest() { # build-dir [ctest args]
    local dir=$1; shift
    (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 900 "$@")
}

# The sanitizer passes are built by clang at -O1 with line tables only: it
# builds them in less than half the time GCC takes at -O2 with full debug
# information, and a report still names every file and line. The
# AddressSanitizer build also carries the fuzzers' coverage, so that the
# fuzz targets are linked from the objects its tests already use.
sanitizer_flags="-O1 -gline-tables-only -DNDEBUG"
configure_sanitizer() { # build-dir sanitizer [cmake args]
    local dir=$1 sanitizer=$2; shift 2
    CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_FLAGS_RELWITHDEBINFO="$sanitizer_flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$sanitizer_flags" \
        -DQZ_SANITIZE="$sanitizer" -DQZ_BENCH=OFF "$@" >/dev/null
}

pass_started=$SECONDS
pass_done() { echo "-- $1: $((SECONDS - pass_started)) s"; pass_started=$SECONDS; }

echo "== optimised build"
# The benchmarks are built here, never run (bench/ has its scripts): what
# guards the speed of the code they measure must at least compile. The
# sanitizer builds leave them out.
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Release -DQZ_BENCH=ON >/dev/null
qz_build build-test -j "$jobs"
run_ctest build-test
pass_done "optimised pass"

if [ "${QZ_SKIP_SANITIZERS:-0}" != 1 ]; then
    echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
    fuzz=OFF
    [ "$fuzz_budget" != 0 ] && fuzz=ON
    configure_sanitizer build-asan address -DQZ_FUZZ="$fuzz"
    qz_build build-asan -j "$jobs"
    ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        run_ctest build-asan
    pass_done "AddressSanitizer pass"

    echo "== ThreadSanitizer (concurrency tests)"
    configure_sanitizer build-tsan thread
    qz_build build-tsan -j "$jobs" --target concurrency_tests
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_ctest build-tsan -L concurrency
    pass_done "ThreadSanitizer pass"
fi

if [ "$fuzz_budget" != 0 ] && [ "${QZ_SKIP_SANITIZERS:-0}" != 1 ]; then
    qz_build build-asan -j "$jobs" --target fuzz_targets
    shopt -s nullglob
    targets=()
    for bin in build-asan/tests/fuzz_*; do
        case "$bin" in *_replay) ;; *) [ -x "$bin" ] && targets+=("$bin") ;; esac
    done
    fuzz_seconds=$(( ${#targets[@]} > 0 ? fuzz_budget / ${#targets[@]} : 0 ))
    [ "$fuzz_seconds" -lt 10 ] && fuzz_seconds=10
    echo "== fuzzing (${#targets[@]} targets, ${fuzz_seconds}s each, $jobs at a time)"
    fuzz_one() { # binary: fuzzes it into its own working corpus and log
        local bin=$1 name work
        name=$(basename "$bin"); name=${name#fuzz_}
        work=build-asan/corpus/$name
        mkdir -p "$work"
        local seeds=()
        [ -d "tests/fuzz/corpus/$name" ] && seeds+=("tests/fuzz/corpus/$name")
        # Seed files from the reference vectors join the working corpus
        # (libFuzzer takes folders only).
        [ -f "tests/fuzz/$name.seeds" ] && while read -r s; do
            [ -n "$s" ] && [ -f "tests/data/$s" ] && cp -f "tests/data/$s" "$work/"
        done < "tests/fuzz/$name.seeds"
        ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 "$bin" -max_total_time="$fuzz_seconds" \
            -rss_limit_mb=6144 -malloc_limit_mb=2200 -timeout=20 -print_final_stats=0 \
            -artifact_prefix="build-asan/corpus/$name-" "$work" "${seeds[@]}" > "$work.log" 2>&1
    }
    # Each target is one process on one CPU, so the targets share the CPUs
    # rather than take turns; their logs are shown in the order of the list.
    pids=()
    for bin in "${targets[@]}"; do
        while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
        fuzz_one "$bin" &
        pids+=($!)
    done
    failed=0
    for i in "${!targets[@]}"; do
        name=$(basename "${targets[$i]}"); name=${name#fuzz_}
        status=0
        wait "${pids[$i]}" || status=$?
        echo "-- $name"
        tail -n 3 "build-asan/corpus/$name.log"
        [ "$status" -eq 0 ] || { echo "fuzz target $name failed (log: build-asan/corpus/$name.log)"; failed=1; }
    done
    [ "$failed" -eq 0 ] || exit 1
    pass_done "fuzzing"
fi
echo "all test passes succeeded"
