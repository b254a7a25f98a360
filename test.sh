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
export QZ_SHARED_DIR="$(cd .. && pwd)/shared"

run_ctest() { # build-dir [ctest args]
    local dir=$1; shift
    (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 900 "$@")
}

echo "== optimised build"
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-test -j "$jobs"
run_ctest build-test

if [ "${QZ_SKIP_SANITIZERS:-0}" != 1 ]; then
    echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
    cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZ_SANITIZE=address -DQZ_BENCH=OFF >/dev/null
    cmake --build build-asan -j "$jobs"
    ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        run_ctest build-asan

    echo "== ThreadSanitizer (concurrency tests)"
    cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZ_SANITIZE=thread -DQZ_BENCH=OFF >/dev/null
    cmake --build build-tsan -j "$jobs" --target concurrency_tests
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_ctest build-tsan -L concurrency
fi

if [ "$fuzz_budget" != 0 ] && [ "${QZ_SKIP_SANITIZERS:-0}" != 1 ]; then
    CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DQZ_SANITIZE=address -DQZ_FUZZ=ON -DQZ_BENCH=OFF -DQZ_TESTS=ON >/dev/null
    cmake --build build-fuzz -j "$jobs" --target fuzz_targets
    shopt -s nullglob
    targets=()
    for bin in build-fuzz/tests/fuzz_*; do
        case "$bin" in *_replay) ;; *) [ -x "$bin" ] && targets+=("$bin") ;; esac
    done
    fuzz_seconds=$(( ${#targets[@]} > 0 ? fuzz_budget / ${#targets[@]} : 0 ))
    [ "$fuzz_seconds" -lt 10 ] && fuzz_seconds=10
    echo "== fuzzing (${#targets[@]} targets, ${fuzz_seconds}s each)"
    for bin in "${targets[@]}"; do
        name=$(basename "$bin"); name=${name#fuzz_}
        corpus=tests/fuzz/corpus/$name
        work=build-fuzz/corpus/$name
        mkdir -p "$work"
        seeds=()
        [ -d "$corpus" ] && seeds+=("$corpus")
        # Seed files from the shared vectors join the working corpus (libFuzzer
        # takes folders only).
        [ -f "tests/fuzz/$name.seeds" ] && while read -r s; do
            [ -n "$s" ] && [ -f "$QZ_SHARED_DIR/$s" ] && cp -f "$QZ_SHARED_DIR/$s" "$work/"
        done < "tests/fuzz/$name.seeds"
        echo "-- $name"
        ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 "$bin" -max_total_time="$fuzz_seconds" \
            -rss_limit_mb=6144 -malloc_limit_mb=2200 -timeout=20 -print_final_stats=0 "$work" "${seeds[@]}" 2>&1 | tail -n 3
        [ "${PIPESTATUS[0]}" -eq 0 ] || { echo "fuzz target $name failed"; exit 1; }
    done
fi
echo "all test passes succeeded"
