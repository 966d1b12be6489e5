#!/usr/bin/env bash
# Sets up, builds and runs Tessivo's main job on the bundled default. "./run.sh --help" explains.
set -euo pipefail
cd "$(dirname "$0")"
./deps/setup.sh
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)"

if [ -x build/bin/tessivo-run ]; then
  exec build/bin/tessivo-run "$@"
fi
echo "run.sh: the headless pipeline is not built yet; running what exists."
for t in build/bin/list_cameras; do
  [ -x "$t" ] && { echo "== $t"; "$t"; }
done
echo "== platform benchmark (image buffer copy against clone)"
build/bin/bench_vmoplatform --benchmark_min_time=0.05
