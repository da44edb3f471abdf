#!/usr/bin/env bash
# Builds and runs every test, fastest signal first: the AddressSanitizer/
# UndefinedBehaviorSanitizer tree with all tests (asan), the ThreadSanitizer
# tree with the tests of threaded components (tsan), a short run of every
# fuzzer (fuzz), and a release build of the benchmarks, built but not run
# (bench). Name stages to run only those, e.g. `scripts/test.sh asan`.
# Expects the dependencies of scripts/setup.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
fuzz_seconds=${KESVARA_FUZZ_SECONDS:-15}
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d /tmp/kesvara-xdg.XXXXXX)}
chmod 700 "$XDG_RUNTIME_DIR"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:halt_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

all_stages=(asan tsan fuzz bench)
stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=("${all_stages[@]}")
for s in "${stages[@]}"; do
    case " ${all_stages[*]} " in
        *" $s "*) ;;
        *) echo "test.sh: unknown stage '$s' (stages: ${all_stages[*]})" >&2; exit 2 ;;
    esac
done
wanted() { case " ${stages[*]} " in *" $1 "*) return 0 ;; esac; return 1; }

SECONDS=0
stage() { echo "== $1 (at ${SECONDS}s)"; }

configure() {  # dir, extra cmake arguments
    local dir=$1; shift
    cmake -S . -B "$dir" -G Ninja -Wno-dev "$@" >/dev/null
}
# The sanitizer trees keep line tables only (-g1): their reports still show
# file:line for every frame, at a fraction of the compile time of full debug
# information.
relwithdebinfo="-O2 -g1 -DNDEBUG"

if wanted asan; then
    stage "AddressSanitizer and UndefinedBehaviorSanitizer tests"
    configure build/asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG="-g1 -O1" -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" \
        -DKESVARA_SANITIZE="address;undefined"
    cmake --build build/asan -j "$jobs"
    ctest --test-dir build/asan --output-on-failure -j "$jobs"
fi

if wanted tsan; then
    stage "ThreadSanitizer tests"
    configure build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS_RELWITHDEBINFO="$relwithdebinfo" \
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$relwithdebinfo" -DKESVARA_SANITIZE=thread
    cmake --build build/tsan -j "$jobs" --target threaded_tests
    # Only tests of threaded components are built in this tree.
    ctest --test-dir build/tsan --output-on-failure -j "$jobs" --no-tests=ignore
fi

if wanted fuzz; then
    stage "fuzzers"
    configure build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
        -DCMAKE_C_FLAGS_RELWITHDEBINFO="$relwithdebinfo" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$relwithdebinfo" \
        -DKESVARA_TESTS=OFF -DKESVARA_FUZZ=ON -DKESVARA_SANITIZE="address;undefined"
    cmake --build build/fuzz -j "$jobs" --target fuzzers
    # Each fuzzer runs on one core: as many at once as there are cores.
    run_fuzzer() {
        local fuzzer=$1 name corpus seeds
        name=$(basename "$fuzzer")
        corpus=build/fuzz/corpus/$name
        mkdir -p "$corpus"
        seeds=tests/fuzz/seeds/${name#fuzz_}
        local args=("$corpus")
        [ -d "$seeds" ] && args+=("$seeds")
        if "$fuzzer" -max_total_time="$fuzz_seconds" -rss_limit_mb=2048 -print_final_stats=0 "${args[@]}" \
            > "build/fuzz/$name.log" 2>&1; then
            echo "-- $name: ${fuzz_seconds}s clean"
        else
            echo "-- $name FAILED:"
            tail -50 "build/fuzz/$name.log"
            return 1
        fi
    }
    pids=()
    for fuzzer in build/fuzz/tests/fuzz/fuzz_*; do
        [ -x "$fuzzer" ] || continue
        while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
        run_fuzzer "$fuzzer" &
        pids+=($!)
    done
    failed=0
    for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
    [ "$failed" -eq 0 ] || exit 1
fi

if wanted bench; then
    stage "benchmarks (release build)"
    configure build/release -DCMAKE_BUILD_TYPE=Release -DKESVARA_TESTS=OFF -DKESVARA_BENCH=ON
    cmake --build build/release -j "$jobs" --target benchmarks
fi

echo "== done (${SECONDS}s): ${stages[*]}"
