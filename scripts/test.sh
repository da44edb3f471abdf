#!/usr/bin/env bash
# Builds and runs every test, fastest signal first: the AddressSanitizer/
# UndefinedBehaviorSanitizer tree with all tests (asan), the ThreadSanitizer
# tree with the tests of threaded components (tsan), a short run of every
# fuzzer (fuzz; the fuzzers are built in the asan tree), and the benchmarks,
# compiled with optimisation in the ThreadSanitizer tree and not run (bench).
# Name stages to run only those, e.g. `scripts/test.sh asan`. Every stage ends
# by checking that a second build of its tree would have nothing to do.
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
# The compiler cache keys on paths relative to the checkout and not on the
# build folder, so that a second checkout elsewhere reuses the first one's
# objects.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}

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
summary=()
stage_name="" stage_start=0
stage_end() {
    [ -n "$stage_name" ] && summary+=("$(printf '%-6s %5ss' "$stage_name" $((SECONDS - stage_start)))")
    stage_name=""
}
stage() {  # short name, description
    stage_end
    stage_name=$1 stage_start=$SECONDS
    echo "== $2 (at ${SECONDS}s)"
}

configure() {  # dir, extra cmake arguments
    local dir=$1; shift
    cmake -S . -B "$dir" -G Ninja -Wno-dev "$@" >/dev/null
}
# A build that would redo work right after it finished has a rule whose
# outputs or dependencies are misdeclared: every later build would redo it.
up_to_date() {  # dir, targets
    local dir=$1; shift
    local plan
    plan=$(ninja -C "$dir" -n "$@")
    if ! grep -q "no work to do" <<<"$plan"; then
        echo "test.sh: a second build of $dir would not be empty:" >&2
        ninja -C "$dir" -n -d explain "$@" 2>&1 | head -20 >&2
        exit 1
    fi
}
# The sanitizer trees keep line tables only (-g1): their reports still show
# file:line for every frame, at a fraction of the compile time of full debug
# information.
# The ThreadSanitizer tree optimises at -O1: it compiles a fifth faster than
# -O2, and its checks do not need more.
optimised="-O1 -g1 -DNDEBUG"

# One clang tree serves the asan and fuzz stages: its libraries carry the
# fuzzers' coverage instrumentation (the tests' own files do not), so the
# fuzzers link the same objects the tests do. clang also compiles this code a
# third faster than GCC with these sanitizers. (The ThreadSanitizer tree stays
# with GCC, whose runtime lets the allocation-counting tests replace
# operator new.)
configure_asan() {
    configure build/asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
        -DCMAKE_C_FLAGS_DEBUG="-g1 -O1" -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" \
        -DKESVARA_SANITIZE="address;undefined" -DKESVARA_FUZZ=ON
}

if wanted asan; then
    stage asan "AddressSanitizer and UndefinedBehaviorSanitizer tests"
    configure_asan
    cmake --build build/asan -j "$jobs" --target all fuzzers
    up_to_date build/asan all fuzzers
    ctest --test-dir build/asan --output-on-failure -j "$jobs"
fi

# The ThreadSanitizer tree also compiles the benchmarks: it is the one tree
# built with optimisation and without assertions, and it already holds most
# of the libraries they link.
configure_tsan() {
    configure build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS_RELWITHDEBINFO="$optimised" \
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$optimised" -DKESVARA_SANITIZE=thread -DKESVARA_BENCH=ON
}

if wanted tsan; then
    stage tsan "ThreadSanitizer tests"
    configure_tsan
    cmake --build build/tsan -j "$jobs" --target threaded_tests
    up_to_date build/tsan threaded_tests
    # Only tests of threaded components are built in this tree.
    ctest --test-dir build/tsan --output-on-failure -j "$jobs" --no-tests=ignore
fi

if wanted fuzz; then
    stage fuzz "fuzzers"
    configure_asan
    cmake --build build/asan -j "$jobs" --target fuzzers
    up_to_date build/asan fuzzers
    # Each fuzzer runs on one core: as many at once as there are cores.
    run_fuzzer() {
        local fuzzer=$1 name corpus seeds
        name=$(basename "$fuzzer")
        corpus=build/asan/fuzz-corpus/$name
        mkdir -p "$corpus"
        seeds=tests/fuzz/seeds/${name#fuzz_}
        local args=("$corpus")
        [ -d "$seeds" ] && args+=("$seeds")
        if "$fuzzer" -max_total_time="$fuzz_seconds" -rss_limit_mb=2048 -print_final_stats=0 "${args[@]}" \
            > "build/asan/fuzz-corpus/$name.log" 2>&1; then
            echo "-- $name: ${fuzz_seconds}s clean"
        else
            echo "-- $name FAILED:"
            tail -50 "build/asan/fuzz-corpus/$name.log"
            touch "build/asan/fuzz-corpus/$name.failed"
            return 1
        fi
    }
    mkdir -p build/asan/fuzz-corpus
    rm -f build/asan/fuzz-corpus/*.failed
    # A new fuzzer starts as soon as one ends; each failure leaves a mark.
    for fuzzer in build/asan/tests/fuzz/fuzz_*; do
        [ -x "$fuzzer" ] || continue
        while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
        run_fuzzer "$fuzzer" &
    done
    wait
    if compgen -G 'build/asan/fuzz-corpus/*.failed' >/dev/null; then exit 1; fi
fi

if wanted bench; then
    stage bench "benchmarks (compiled in the ThreadSanitizer tree, not run)"
    configure_tsan
    cmake --build build/tsan -j "$jobs" --target benchmarks
    up_to_date build/tsan benchmarks
fi

stage_end
echo "== stage times on $jobs cores:"
printf '   %s\n' "${summary[@]}"
echo "== done (${SECONDS}s): ${stages[*]}"
