#!/usr/bin/env bash
# The closed parts box shares no volume: the example's bottom and lid,
# meshed with 300 cells and simplified within 0.01 mm, the lid turned back
# onto the bottom (half a turn about x), and OpenSCAD's intersection of the
# two, built exactly by CGAL, must be below 0.01 mm^3. The snap's bead sits
# in its groove and the lid seats on the rim alone, so what is left is the
# marching cubes' filling of the lid's inner crease where it meets the rim.
# OpenSCAD runs headless here.
# Usage: tools/openscad_fit.sh [BUILD_DIR]   (defaults to build/release,
# which it configures and builds if need be)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/release}"

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake --preset release >/dev/null
fi
cmake --build "$build" --target dorvik >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$build/bin/dorvik" --quiet --params examples/params/parts-box.toml \
  --cells 300 --simplify 0.01 -o "$work/bottom.stl" --lid "$work/lid.stl" \
  2>"$work/warnings"
cat >"$work/closed.scad" <<'SCAD'
intersection() {
  import("bottom.stl");
  rotate([180, 0, 0]) import("lid.stl");
}
SCAD
status=0
(cd "$work" && openscad -o both.stl closed.scad) >"$work/log" 2>&1 ||
  status=$?
if [ "$status" -ne 0 ] || grep -q 'ERROR' "$work/log"; then
  echo "openscad fit: status $status:" >&2
  grep 'ERROR' "$work/log" | head -n 3 >&2 || true
  exit 1
fi
# No shared volume at all leaves OpenSCAD nothing to write.
volume=0
if [ -s "$work/both.stl" ]; then
  volume="$(python3 - "$work/both.stl" <<'PY'
import sys
points = [tuple(map(float, line.split()[1:4]))
          for line in open(sys.argv[1]) if line.strip().startswith("vertex")]
total = 0.0
for i in range(0, len(points), 3):
    a, b, c = points[i:i + 3]
    total += (a[0] * (b[1] * c[2] - b[2] * c[1])
              - a[1] * (b[0] * c[2] - b[2] * c[0])
              + a[2] * (b[0] * c[1] - b[1] * c[0])) / 6
print(f"{abs(total):.6f}")
PY
)"
fi
echo "parts box, closed: the parts share $volume mm^3 (OpenSCAD)"
awk -v v="$volume" 'BEGIN { exit !(v < 0.01) }' ||
  { echo "openscad fit: $volume mm^3 shared, not below 0.01" >&2; exit 1; }
