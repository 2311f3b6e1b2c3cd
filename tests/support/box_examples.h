// Box records the tests share.
#pragma once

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

}  // namespace dorvik::testing
