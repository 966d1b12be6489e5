#!/usr/bin/env bash
# Sets up, builds and runs Tessivo's main job: the bundled recording of a person through the whole
# pipeline (assistant, camera engine, listener) into out/. "./run.sh --help" explains the options.
set -euo pipefail
cd "$(dirname "$0")"
./deps/setup.sh
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)"
exec build/bin/tessivo-run "$@"
