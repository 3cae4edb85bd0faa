#!/usr/bin/env bash
# Builds the service, the Diagbox simulator and the whole-process benchmarks in Release, runs every
# whole-process benchmark and prints a summary table: each figure, its anchor measured in the same run,
# their ratio, the goal and whether it is met.
#
#   bench/process/run_all.sh [build-dir]      (default: build-bench, configured here as Release)
#
# Needs Node.js and the AMQP test peer's packages (`npm ci --prefix tests/amqp_peer`, which
# scripts/install-deps runs). The figures depend on the machine and on what else runs on it: the load
# average at the start is printed with them.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-bench}
benches=(intake forwarding memory cpu ready outage intake_limits)

# The tests stay configured on: the outage benchmark preloads their slow name service (slow_resolver_shim).
# Only the targets named below are built.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQEL_BUILD_TESTS=ON >/dev/null
targets=()
for bench in "${benches[@]}"; do targets+=("process_${bench}_bench"); done
cmake --build "$build" --target qel_kvor diagbox_sim slow_resolver_shim "${targets[@]}"

summary=$(mktemp)
trap 'rm -f "$summary"' EXIT
export QEL_BENCH_SUMMARY=$summary

echo "$(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the start"
status=0
for target in "${targets[@]}"; do
  echo "== $target"
  "$build/bench/process/$target" || status=1
done

echo
{
  printf 'figure\tvalue\tunit\tanchor\tanchor value\tratio\tgoal\tverdict\n'
  cat "$summary"
} | column -t -s $'\t'
exit $status
