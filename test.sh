#!/usr/bin/env bash
# Sets up, builds and runs every test: the whole suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, then the concurrency tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")"

# Each step's time goes to standard output, and as "name<TAB>seconds" lines to
# $TESSIVO_STEP_TIMES when set (tools/build_cost.sh reads them).
step_start=0
step() {
  step_name=$1
  step_start=$(date +%s)
  echo "== test.sh: $step_name"
}
step_done() {
  local secs=$(($(date +%s) - step_start))
  echo "== test.sh: $step_name took $((secs / 60))m$((secs % 60))s"
  if [ -n "${TESSIVO_STEP_TIMES:-}" ]; then printf '%s\t%s\n' "$step_name" "$secs" >>"$TESSIVO_STEP_TIMES"; fi
}

step "set-up"
./deps/setup.sh
step_done

jobs=$(nproc)
# Cache hits across clones in other folders (CI builds a fresh clone).
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
# Sanitizer builds: light optimisation and line tables only keep the build inside CI's time.
flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1")
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/.ci/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-suppressions=$PWD/.ci/tsan.supp:halt_on_error=1:second_deadlock_stack=1}

# Everything, benchmarks included (they are built here only, so that they keep compiling).
step "ASan configure+build"
cmake -S . -B build-asan -G Ninja "${flags[@]}" -DTESSIVO_SANITIZE=address,undefined >/dev/null
cmake --build build-asan -j"$jobs"
step_done

step "ASan tests"
ctest --test-dir build-asan -j"$jobs" --output-on-failure --no-tests=error
step_done

# Thread checks: the concurrency test programs (test names that contain "Concurrent") and only
# what they link.
step "TSan configure+build"
cmake -S . -B build-tsan -G Ninja "${flags[@]}" -DTESSIVO_SANITIZE=thread -DTESSIVO_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan -j"$jobs" --target concurrency_tests
step_done

step "TSan tests"
ctest --test-dir build-tsan -j"$jobs" -R Concurrent --output-on-failure --no-tests=error
step_done
