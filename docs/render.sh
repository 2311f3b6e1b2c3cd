#!/usr/bin/env bash
# Makes the README's pictures: docs/shell.png and docs/shell-cut.png from
# the example shell (the README's record, with a straight recess), and
# docs/kit.png and docs/kit-cut.png from the hollow parts that the README's
# kit command writes, docs/kit-labels.png from its labelled kit, and
# docs/arduino-uno*.png and docs/raspberry-pi-4*.png from the enclosures of
# examples/params/:
#   1. installs what it needs from Debian's packages, if missing;
#   2. builds and installs dorvik under build/docs/, links
#      tools/make_example_stl.cpp (the tree's headers) with that install
#      and writes the shell, and runs the installed program for the kit's
#      two parts;
#   3. renders the STL files offscreen with docs/render.py (numpy only).
# Usage: docs/render.sh [CELLS]   (CELLS defaults to 300, as the program)
set -euo pipefail
cd "$(dirname "$0")/.."
cells="${1:-300}"

need=()
for pkg in cmake g++ python3 python3-numpy; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}"
fi

work=build/docs
cmake -S . -B "$work/build" -DCMAKE_BUILD_TYPE=Release \
  -DDORVIK_BUILD_TESTS=OFF -DDORVIK_BUILD_BENCH=OFF -DCMAKE_INSTALL_LIBDIR=lib
cmake --build "$work/build" --parallel
cmake --install "$work/build" --prefix "$work/prefix"
c++ -std=c++20 -O2 -ffp-contract=off -Wall -Wextra -Wpedantic -Werror \
  -I. tools/make_example_stl.cpp \
  -L"$work/prefix/lib" -ldorvik_objects -ldorvik_stl -ldorvik_exports \
  -ldorvik_files -ldorvik_mesh -ldorvik_simplify -ldorvik_parallel -ldorvik_solid \
  -lmeshoptimizer -pthread \
  -o "$work/make_example_stl"
"$work/make_example_stl" "$work/shell.stl" "$cells"
"$work/prefix/bin/dorvik" --quiet --cells "$cells" --hollow \
  --lid "$work/kit-lid.stl" -o "$work/kit-bottom.stl" \
  --bottom-top-ratio 0.2 --corner-radius 2 --closing-height 8 --clearance 0.2
"$work/prefix/bin/dorvik" --quiet --cells "$cells" \
  --lid "$work/labels-lid.stl" -o "$work/labels-bottom.stl" \
  --bottom-top-ratio 0.2 --corner-radius 2 --closing-height 8 --clearance 0.2 \
  --label "Screws M3x8" --wall-label "front:Nuts M3"

for example in arduino-uno:left raspberry-pi-4:right; do
  "$work/prefix/bin/dorvik" --quiet --cells "$cells" \
    --params "examples/params/${example%:*}.toml" -o "$work/${example%:*}.stl"
done
# The parts box example: compartments under a snap lid.
"$work/prefix/bin/dorvik" --quiet --params examples/params/parts-box.toml \
  -o "$work/parts-box.stl"

# Debian's numpy belongs to Debian's python3, whatever python3 is first on
# the PATH.
/usr/bin/python3 docs/render.py "$work/shell.stl" docs
/usr/bin/python3 docs/render.py --kit "$work/kit-bottom.stl" \
  "$work/kit-lid.stl" docs
/usr/bin/python3 docs/render.py --labelled "$work/labels-bottom.stl" \
  "$work/labels-lid.stl" docs
for example in arduino-uno:left raspberry-pi-4:right; do
  name="${example%:*}"
  /usr/bin/python3 docs/render.py --enclosure "$name" "${example#*:}" \
    "$work/$name.stl" "$work/$name-lid.stl" docs
done
mkdir -p "$work/parts-box"
/usr/bin/python3 docs/render.py --kit "$work/parts-box.stl" \
  "$work/parts-box-lid.stl" "$work/parts-box"
cp "$work/parts-box/kit.png" docs/parts-box.png
cp "$work/parts-box/kit-cut.png" docs/parts-box-cut.png
ls -l docs/shell.png docs/shell-cut.png docs/kit.png docs/kit-cut.png \
  docs/kit-labels.png docs/arduino-uno.png docs/arduino-uno-closed.png \
  docs/raspberry-pi-4.png docs/raspberry-pi-4-closed.png \
  docs/parts-box.png docs/parts-box-cut.png
