#!/usr/bin/env bash
# Sets up, builds and runs Tessivo's main job: the bundled recording of a person through the whole
# pipeline (assistant, camera engine, listener) into out/. "./run.sh --help" explains the options.
set -euo pipefail
cd "$(dirname "$0")"
for arg in "$@"; do
  case $arg in
    # The usage needs no build: it is the main job's own text, kept beside its source.
    -h|--help) sed "s/^usage: tessivo-run/usage: .\/run.sh/" tools/tessivo_run/usage.txt; exit 0 ;;
    --) break ;;
  esac
done
./deps/setup.sh
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
# The main job's programs, plug-ins and bundled files only: no tests, no benchmarks.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSIVO_BUILD_TESTS=OFF -DTESSIVO_BUILD_BENCH=OFF >/dev/null
cmake --build build -j"$(nproc)" --target main_job
exec build/bin/tessivo-run "$@"
