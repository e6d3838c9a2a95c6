#!/usr/bin/env bash
# Builds Veltra with its benchmarks and runs every scenario, each in a process of its own.
# Every figure is printed as "name: value (limit: …, ratio: …) ok|MISSED" and collected in
# build/bench-results.txt. Options are passed to every scenario, for example:
#   bash bench/run.sh                      # the full run (the idle scenario takes 5 minutes)
#   bash bench/run.sh --duration 60        # a shorter idle measurement
#   bash bench/run.sh --only cycle,small   # some scenarios only
set -uo pipefail
cd "$(dirname "$0")/.."

scenarios=(cycle manifest large small parallel idle)
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --only) IFS=, read -r -a scenarios <<< "$2"; shift 2 ;;
    *) args+=("$1"); shift ;;
  esac
done

bash scripts/install_deps.sh || exit 1
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(cd .. && pwd)}"
cmake -S . -B build -G Ninja > /dev/null || exit 1
cmake --build build -j2 || exit 1

work="${VELTRA_BENCH_WORK:-$PWD/build/bench-work}"
results=build/bench-results.txt
rm -rf "$work"
mkdir -p "$work"

{
  echo "# Veltra benchmarks, $(date -u '+%Y-%m-%d %H:%M UTC'), commit $(git rev-parse --short HEAD 2>/dev/null || echo '?')"
  echo "# $(nproc) cores: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'); build type RelWithDebInfo"
} | tee "$results"

status=0
for s in "${scenarios[@]}"; do
  echo "## $s" | tee -a "$results"
  build/bench/veltra_bench "$s" --work "$work" "${args[@]}" | tee -a "$results"
  rc=${PIPESTATUS[0]}
  if [ "$rc" -eq 3 ]; then                          # a goal was missed
    [ "$status" -eq 0 ] && status=3
  elif [ "$rc" -ne 0 ]; then
    echo "## $s FAILED (exit $rc)" | tee -a "$results"
    status=1
  fi
done

[ -n "${VELTRA_BENCH_KEEP:-}" ] || rm -rf "$work"
echo "# results in $results"
exit $status
