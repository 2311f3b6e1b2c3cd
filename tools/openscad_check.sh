#!/usr/bin/env bash
# OpenSCAD reads the simplified parts: the worked example's shell and lid
# at 300 cells and its shell at 1200, simplified within 0.01 mm, each
# imported and joined to a cube beside it, which makes OpenSCAD build
# CGAL's exact polyhedron of the part. CGAL refuses a facet whose corners
# lie on one line, and OpenSCAD rounds the corners to a grid of 2^-20
# first, which can flatten or turn over a facet thinner than that step
# (it then prints an assertion's ERROR, still exits 0 and writes nothing),
# so the check asks for no ERROR or WARNING, exit status 0 and an output
# with the part's facets and the cube's. OpenSCAD runs headless here.
# Usage: tools/openscad_check.sh [BUILD_DIR]   (defaults to build/release,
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
"$build/bin/dorvik" --quiet --params examples/params/worked-example.toml \
  --cells 300 --simplify 0.01 -o "$work/shell.stl" --lid "$work/lid.stl"
"$build/bin/dorvik" --quiet --params examples/params/worked-example.toml \
  --cells 1200 --simplify 0.01 -o "$work/shell-1200.stl"

failures=0
for part in shell lid shell-1200; do
  cat >"$work/$part.scad" <<SCAD
union() {
  import("$part.stl");
  translate([1000, 0, 0]) cube(1);
}
SCAD
  status=0
  (cd "$work" && openscad -o "$part-joined.stl" "$part.scad") \
    >"$work/log" 2>&1 || status=$?
  # The facets of an STL file in OpenSCAD's ASCII output.
  facets="$(grep -c '^ *facet normal' "$work/$part-joined.stl" 2>/dev/null ||
    true)"
  if [ "$status" -ne 0 ] || grep -q 'ERROR\|WARNING' "$work/log" ||
    [ "${facets:-0}" -le 12 ]; then
    echo "openscad check: $part.stl: status $status, ${facets:-no} facets:" >&2
    grep 'ERROR\|WARNING' "$work/log" | head -n 3 >&2 || true
    failures=$((failures + 1))
    continue
  fi
  echo "$part.stl: OpenSCAD joined it to a cube, $facets facets"
done

[ "$failures" -eq 0 ] || { echo "openscad check: $failures failures" >&2; exit 1; }
