#!/usr/bin/env bash
# Measures a cold ./test.sh the way a new contributor or a small CI machine meets it: a fresh clone,
# no compiler cache, pinned to a few cores. Prints the time of each step and the total.
#
#   tools/build_cost.sh [--cpus LIST] [--rev REV] [--keep]
#
# --cpus  cores to pin to (taskset list, default "0,1")
# --rev   commit to measure (default HEAD of this tree)
# --keep  keep the clone (its path is printed) instead of removing it
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cpus=0,1 rev=HEAD keep=0
while (($#)); do
  case $1 in
    --cpus) cpus=$2; shift 2 ;;
    --rev) rev=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    -h|--help) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "build_cost: unknown option $1" >&2; exit 2 ;;
  esac
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tessivo-cost-XXXXXX")
cleanup() { if ((keep)); then echo "build_cost: clone kept in $work/src"; else rm -rf "$work"; fi; }
trap cleanup EXIT
git clone -q "$here" "$work/src"
git -C "$work/src" checkout -q "$(git -C "$here" rev-parse "$rev")"
cd "$work/src"

# test.sh reports each of its steps through TESSIVO_STEP_TIMES; the whole run is timed here.
export CCACHE_DISABLE=1 TESSIVO_STEP_TIMES="$work/steps.tsv"
: >"$TESSIVO_STEP_TIMES"
start=$(date +%s)
status=0
taskset -c "$cpus" ./test.sh >"$work/test.log" 2>&1 || status=$?
total=$(($(date +%s) - start))

fmt() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }
echo "build_cost: $(git rev-parse --short HEAD) on cores $cpus ($(taskset -c "$cpus" nproc) of $(nproc)), ccache off"
while IFS=$'\t' read -r name secs; do
  printf '  %-28s %8s\n' "$name" "$(fmt "$secs")"
done <"$TESSIVO_STEP_TIMES"
printf '  %-28s %8s\n' "total" "$(fmt "$total")"
grep -E 'tests passed|tests failed|^[0-9]+% tests' "$work/test.log" | sed 's/^/  /' || true
if ((status)); then
  echo "build_cost: ./test.sh failed (status $status); the last lines of its output:"
  tail -n 40 "$work/test.log" | sed 's/^/  | /'
  exit "$status"
fi
