// The box model: from one record of box parameters, the outer box, the
// tapered closing and the bottom shell with the closing's recess.
//
// All solids are centred on the origin; x and y span the footprint and z is
// the height, the bottom shell lying toward negative z.
#pragma once

#include <string>

#include "solid/error.h"
#include "solid/solid.h"
#include "solid/vec3.h"

namespace dorvik {

/// The parameters of one box. Lengths share one unit; `Taper` is in radians.
struct BoxParams {
  /// The size inside the walls.
  Vec3 Size;
  /// The wall thickness, added on every side of the outer box.
  double Wall = 0;
  /// Where the closing sits along z: its centre is at
  /// (0.5 - BottomTopRatio) * Size.z, so 0 is the top of the inner space,
  /// 0.5 its centre and 1 its bottom.
  double BottomTopRatio = 0;
  /// The rounding radius of the outer box's edges and the closing's corners.
  double CornerRadius = 0;
  /// The closing's taper angle: each footprint side moves out by
  /// tan(Taper) * ClosingHeight / 2 from bottom to top.
  double Taper = 0;
  /// The height of the closing; the shell is cut at the closing's top face.
  double ClosingHeight = 0;
  /// The recess's clearance: the closing is scaled by (Size + Margin) / Size
  /// in x and y before it is taken out.
  double Margin = 0;
  /// Free text carried with the record; no construction reads it.
  std::string Text;
};

namespace detail {
/// The outer box: `Size` grown by `Wall` on every side, its edges rounded.
Result<Solid> baseBox3D(const BoxParams& params);
}  // namespace detail

/// The closing: two rounded rectangles lofted over `ClosingHeight` and moved
/// to the closing's place along z. Fails with "height <= 0" when
/// `ClosingHeight` is not above 0.
Result<Solid> InnerClosing(const BoxParams& params);

/// The bottom shell: the outer box below the closing's top face, less the
/// closing enlarged by the clearance. When the outer box fails, returns its
/// error and no solid; when the closing fails, returns its error together
/// with the cut outer box. Errors are passed up unchanged.
Result<Solid> BottomBox3D(const BoxParams& params);

}  // namespace dorvik
