#!/usr/bin/env bash
# Checks that a slicer reads the 3MF export as meant: installs the library
# to a fresh prefix, links tools/make_example_3mf.cpp (which includes the
# tree's headers, as the tree's own code does) with it, writes
# the example box's shell and closing as one package, and asks PrusaSlicer
# (`prusa-slicer --info`) about it. Each object must be manifold, with the
# package's own triangle count and, within 0.1 %, the volume its triangles
# enclose (computed here from the package by Python); there must be two.
#   tools/check_3mf_slicer.sh [CELLS]     (CELLS defaults to 300)
set -euo pipefail
cd "$(dirname "$0")/.."
cells="${1:-300}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cmake -S . -B "$work/build" -DCMAKE_BUILD_TYPE=Release \
  -DDORVIK_BUILD_TESTS=OFF -DDORVIK_BUILD_BENCH=OFF >/dev/null
cmake --build "$work/build" --parallel >/dev/null
cmake --install "$work/build" --prefix "$work/prefix" >/dev/null
lib="$work/prefix/lib"
[ -d "$lib" ] || lib="$(dirname "$(find "$work/prefix" -name 'libdorvik_3mf*' | head -1)")"
c++ -std=c++20 -O2 -ffp-contract=off -I. \
  tools/make_example_3mf.cpp -L"$lib" -ldorvik_3mf -ldorvik_objects \
  -ldorvik_stl -ldorvik_exports -ldorvik_files -ldorvik_mesh -ldorvik_simplify \
  -ldorvik_parallel -ldorvik_solid \
  -lmeshoptimizer -lz -pthread -o "$work/make_example_3mf"
"$work/make_example_3mf" "$work/kit.3mf" "$cells"

prusa-slicer --info "$work/kit.3mf" 2>/dev/null >"$work/info.txt"

python3 - "$work/kit.3mf" "$work/info.txt" <<'PY'
import sys, zipfile
import xml.etree.ElementTree as ET

CORE = "{http://schemas.microsoft.com/3dmanufacturing/core/2015/02}"
package, info = sys.argv[1], sys.argv[2]
model = ET.fromstring(zipfile.ZipFile(package).read("3D/3dmodel.model"))
expected = []
for obj in model.iter(CORE + "object"):
    v = [(float(e.get("x")), float(e.get("y")), float(e.get("z")))
         for e in obj.iter(CORE + "vertex")]
    volume = 0.0
    triangles = 0
    for t in obj.iter(CORE + "triangle"):
        a, b, c = (v[int(t.get(k))] for k in ("v1", "v2", "v3"))
        volume += (a[0] * (b[1] * c[2] - b[2] * c[1])
                   - a[1] * (b[0] * c[2] - b[2] * c[0])
                   + a[2] * (b[0] * c[1] - b[1] * c[0])) / 6
        triangles += 1
    expected.append((obj.get("name"), triangles, volume))

reported = []
for line in open(info):
    key, _, value = line.partition("=")
    key, value = key.strip(), value.strip()
    if line.strip().startswith("[") and line.strip().endswith(".3mf]"):
        reported.append({})
    elif reported and value:
        reported[-1][key] = value

failures = []
if len(reported) != len(expected) or len(expected) != 2:
    failures.append("%d objects reported, %d in the package, 2 meant"
                    % (len(reported), len(expected)))
for (name, triangles, volume), r in zip(expected, reported):
    got = float(r.get("volume", "nan"))
    print("%s: %s facets (%d in the package), manifold %s, volume %s "
          "(%.1f from the package)" % (name, r.get("number_of_facets"),
                                        triangles, r.get("manifold"),
                                        r.get("volume"), volume))
    if r.get("manifold") != "yes":
        failures.append(name + " is not manifold")
    if int(r.get("number_of_facets", -1)) != triangles:
        failures.append(name + ": facet count differs")
    if not abs(got - volume) <= 1e-3 * abs(volume):
        failures.append(name + ": volume differs")
for f in failures:
    print("FAIL: " + f)
sys.exit(1 if failures else 0)
PY
