#!/usr/bin/env bash
# A real slicer reads the kits' parts: for the hollow bottom and the
# turned-over hollow lid of each kit the tests mesh (tools/make_kit_stl.cpp,
# 300 cells), a lid with a label cut into its top plate, and for the two files of the README's kit command, run as a
# user runs it, as they are and simplified within 0.01 mm, PrusaSlicer's --info must report a manifold mesh of one part
# with the exact volume within half a percent (these parts lose at most
# 0.2 % to the cells) and the printed height within a cell, and
# --export-gcode must slice it. The enclosures of examples/params/ (a board
# on posts, openings, vents) and its parts box (compartments, a snap), at
# 250 cells, must be read as manifold meshes of one part each and sliced.
# PrusaSlicer runs headless here: neither needs a display.
# Usage: tools/slicer_check.sh [BUILD_DIR]   (defaults to build/release,
# which it configures and builds if need be)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/release}"

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake --preset release >/dev/null
fi
cmake --build "$build" --target make_kit_stl dorvik >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$build/bin/make_kit_stl" all "$work" 300 >"$work/expected"
"$build/bin/dorvik" --quiet --hollow --lid "$work/lid.stl" \
  -o "$work/out.stl" --bottom-top-ratio 0.2 --corner-radius 2 \
  --closing-height 8 --clearance 0.2
# The same kit simplified within 0.01 mm, which keeps the figures.
"$build/bin/dorvik" --quiet --hollow --lid "$work/lid-simplified.stl" \
  -o "$work/out-simplified.stl" --bottom-top-ratio 0.2 --corner-radius 2 \
  --closing-height 8 --clearance 0.2 --simplify 0.01
# The command's record is the kit-command one: the same figures.
while read -r path volume height; do
  case "$(basename "$path")" in
    kit-command-bottom.stl)
      echo "$work/out.stl $volume $height"
      echo "$work/out-simplified.stl $volume $height"
      ;;
    kit-command-lid.stl)
      echo "$work/lid.stl $volume $height"
      echo "$work/lid-simplified.stl $volume $height"
      ;;
  esac
done <"$work/expected" >"$work/command"
cat "$work/command" >>"$work/expected"
# The enclosures: no exact volume or height to hold them to ("-").
for example in arduino-uno raspberry-pi-4 parts-box; do
  "$build/bin/dorvik" --quiet --cells 250 \
    --params "examples/params/$example.toml" -o "$work/$example.stl"
  echo "$work/$example.stl - -" >>"$work/expected"
  echo "$work/$example-lid.stl - -" >>"$work/expected"
done

failures=0
fail() {
  echo "slicer check: $1" >&2
  failures=$((failures + 1))
}

while read -r path volume height; do
  name="$(basename "$path")"
  if ! prusa-slicer --info "$path" >"$work/info" 2>"$work/log"; then
    fail "$name: prusa-slicer --info failed: $(tail -n 3 "$work/log")"
    continue
  fi
  info() { sed -n "s/^$1 = *//p" "$work/info"; }
  [ "$(info manifold)" = yes ] || fail "$name: not manifold"
  [ "$(info number_of_parts)" = 1 ] ||
    fail "$name: $(info number_of_parts) parts, not 1"
  got_volume="$(info volume)"
  got_height="$(info size_z)"
  if [ "$volume" = - ]; then
    [ -n "$got_volume" ] || fail "$name: no volume"
  else
    # The cell is the longest side, grown by 1 %, over 300.
    longest="$(info size_x) $(info size_y) $got_height"
    awk -v v="$got_volume" -v want="$volume" -v h="$got_height" \
      -v hwant="$height" -v sizes="$longest" 'BEGIN {
        split(sizes, s, " "); m = s[1]; if (s[2] > m) m = s[2]; if (s[3] > m) m = s[3]
        cell = m * 1.01 / 300
        if (v == "" || (v - want) ^ 2 > (0.005 * want) ^ 2) exit 1
        if ((h - hwant) ^ 2 > cell ^ 2) exit 1
      }' || fail "$name: volume $got_volume, height $got_height; expected $volume and $height"
  fi

  if ! prusa-slicer --export-gcode "$path" --output "$work/part.gcode" \
    >"$work/log" 2>&1; then
    fail "$name: prusa-slicer --export-gcode failed: $(tail -n 3 "$work/log")"
    continue
  fi
  layers="$(grep -c '^;LAYER_CHANGE' "$work/part.gcode" || true)"
  [ "$layers" -gt 0 ] || fail "$name: the G-code has no layers"
  echo "$name: manifold, 1 part, volume $got_volume (exact $volume)," \
    "height $got_height, $layers layers sliced"
done <"$work/expected"

[ "$failures" -eq 0 ] || { echo "slicer check: $failures failures" >&2; exit 1; }
