// Box records the tests share.
#pragma once

#include <cstdint>
#include <vector>

#include "objects/box.h"

namespace dorvik::testing {

/// The built-in record with the closing made: a 100 x 100 x 100 box with
/// 3-thick walls and rounded edges, the closing 10 high at its centre.
inline BoxParams ExampleParams() {
  BoxParams p;
  p.Size = {100, 100, 100};
  p.Wall = 3;
  p.BottomTopRatio = 0.5;
  p.CornerRadius = 2;
  p.ClosingHeight = 10;
  p.Margin = 0.5;
  return p;
}

/// The file of the example shell, BottomBox3D(ExampleParams()) meshed with
/// 300 cells, on every build and for any number of threads: its size and
/// its FNV-1a hash (support/fnv1a.h).
inline constexpr std::uint64_t kExampleShellBytes = 40940684;
inline constexpr const char* kExampleShellHash = "429c393d07675377";

/// The record of the README's kit command: the built-in box, its joint a
/// fifth of the inner height below the top, with a clearance of 0.2.
inline BoxParams KitCommandParams() {
  BoxParams p;
  p.Size = {100, 100, 100};
  p.Wall = 3;
  p.BottomTopRatio = 0.2;
  p.CornerRadius = 2;
  p.ClosingHeight = 8;
  p.Margin = MarginForClearance(p, 0.2);
  return p;
}

/// A small box that is not a cube, its corners rounded more than the wall
/// is thick, with a clearance of 0.2.
inline BoxParams SmallKitParams() {
  BoxParams p;
  p.Size = {60, 40, 30};
  p.Wall = 2;
  p.BottomTopRatio = 0.3;
  p.CornerRadius = 3;
  p.ClosingHeight = 8;
  p.Margin = MarginForClearance(p, 0.2);
  return p;
}

/// A box that is not a cube, with a tapered closing in its upper half and
/// a clearance of 0.2 where the plug is narrowest.
inline BoxParams TaperedKitParams() {
  BoxParams p;
  p.Size = {100, 80, 60};
  p.Wall = 2;
  p.BottomTopRatio = 0.25;
  p.CornerRadius = 1;
  p.Taper = 0.1;
  p.ClosingHeight = 6;
  p.Margin = MarginForClearance(p, 0.2);
  return p;
}

/// A kit record, with the name the tools know it by and the gap between
/// its plug and its recess.
struct KitExample {
  const char* name;
  BoxParams params;
  double clearance;
};

/// The kits the tests mesh and the slicer check prints: the worked example
/// keeps its Margin of 0.5, which leaves 0.5 * 103 / 200 on each side; the
/// others ask for 0.2.
inline std::vector<KitExample> KitExamples() {
  return {
      {"worked-example", ExampleParams(), 0.5 * 103 / 200},
      {"kit-command", KitCommandParams(), 0.2},
      {"small", SmallKitParams(), 0.2},
      {"tapered", TaperedKitParams(), 0.2},
  };
}

}  // namespace dorvik::testing
