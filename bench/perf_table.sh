#!/usr/bin/env bash
# Prints the README's performance table: export_bench at 300, 600 and 1200
# cells with 1, 2, 4, 8 and all threads, the best of a few runs each, with
# the processor time of that run and the share of the machine's time a
# hypervisor gave to others meanwhile. Each run writes a new file.
#   bench/perf_table.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build="${1:-build/release}"
runs="${2:-3}"
bench="$(cd "$build" && pwd)/bin/export_bench"
all="$(nproc)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "| cells | threads | facets | export s | meshing only s | one write() s | ratio | CPU s | stolen | evaluations | bounds | peak MiB |"
echo "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
for cells in 300 600 1200; do
  for threads in 1 2 4 8 "$all"; do
    for _ in $(seq "$runs"); do
      # Each run writes a new file, as a first run does; export_bench
      # would replace an existing one.
      rm -f "$work/out.stl"
      "$bench" --cells "$cells" --threads "$threads" --out "$work/out.stl"
    done | python3 -c '
import json, sys
rs = [json.loads(line) for line in sys.stdin]
best = min(rs, key=lambda r: r["seconds"])
floor = min(r["write_floor_seconds"] for r in rs)
hashes = {r["fnv1a64"] for r in rs}
assert len(hashes) == 1, hashes
print("| %d | %d | %d | %.3f | %.3f | %.3f | %.1f | %.3f | %.0f%% | %d | %d | %.1f |" % (
    best["cells"], best["threads"], best["facets"], best["seconds"],
    min(r["extract_seconds"] for r in rs), floor, best["seconds"] / floor,
    best["cpu_seconds"], 100 * best["stolen"],
    best["evaluations"], best["bounds"], max(r["peak_rss_mib"] for r in rs)))'
  done
done
