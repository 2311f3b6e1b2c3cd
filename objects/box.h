// The box model: from one record of box parameters, the outer box, the
// tapered closing and the bottom shell with the closing's recess; and the
// kit that prints: the lid that closes the bottom, the hollow parts, and the
// checks that they can be printed and fit.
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

/// The closing: two rounded rectangles lofted over `ClosingHeight` and moved
/// to the closing's place along z. Fails with "height <= 0" when
/// `ClosingHeight` is not above 0.
Result<Solid> InnerClosing(const BoxParams& params);

/// The bottom shell: the outer box below the closing's top face, less the
/// closing enlarged by the clearance. When the outer box fails, returns its
/// error and no solid; when the closing fails, returns its error together
/// with the cut outer box. Errors are passed up unchanged.
Result<Solid> BottomBox3D(const BoxParams& params);

/// The lid: the outer box above the closing's top face, where the bottom
/// shell is cut, joined with the closing as InnerClosing makes it, not
/// enlarged. Its plug fills the bottom's recess with the clearance that
/// Margin's scale leaves on every side, and ends that clearance above the
/// recess floor (KitFigures::PlugEnd); its underside meets the bottom's top
/// face in the cut plane, the one face the lid seats on. Fails as BottomBox3D
/// does, in the same order, but a failing closing gives no solid.
Result<Solid> TopBox3D(const BoxParams& params);

/// The space inside the walls: a box of `Size` whose edges are rounded with
/// CornerRadius less Wall, but not below 0, so that the walls keep their
/// thickness round the outer box's rounded edges. Fails as RoundedBox does
/// when a component of `Size` is not above 0.
Result<Solid> InnerSpace(const BoxParams& params);

/// The bottom shell less the inner space: a floor and walls `Wall` thick,
/// thinned to a rim where the recess takes the inner part of the wall.
/// Fails with the first error of the outer box, the closing and the inner
/// space, and then gives no solid.
Result<Solid> HollowBottomBox3D(const BoxParams& params);

/// The lid less the inner space: a top plate and walls `Wall` thick, and a
/// lip where the plug was. Closed, the two hollow parts enclose the inner
/// space and the gaps round and under the plug. Fails as HollowBottomBox3D
/// does.
Result<Solid> HollowTopBox3D(const BoxParams& params);

/// The part turned half a turn about the x axis, (x, y, z) to
/// (x, -y, -z): the lid so turned has its top plate down and prints
/// without supports. Nothing else moves; the part must be present.
Solid TurnedOver(const Solid& part);

/// What a record's two parts measure, from its fields. z is the height as
/// the parts are built, closed; thicknesses are the thinnest over the part.
struct KitFigures {
  /// The joint: the closing's bottom face and its top face, where the
  /// parts are cut apart.
  double JointBottom = 0;
  double JointTop = 0;
  /// The heights the parts print at: the bottom from its floor to the cut,
  /// the lid from its top plate to the end of its plug.
  double BottomHeight = 0;
  double LidHeight = 0;
  /// The end of the lid's plug: the clearance above the joint's bottom
  /// (the recess floor), so that the lid rests on the rim's top alone.
  double PlugEnd = 0;
  /// The wall left between the recess and the outside, where the recess is
  /// widest, on the flatter of the sides in x and in y.
  double Rim = 0;
  /// The hollow lid's lip, between the inner space and the plug's face,
  /// where the plug is narrowest: on the rounded corners when they are
  /// thinner than the flat sides.
  double Lip = 0;
  /// The gap between the plug and the recess on each side: the smaller of
  /// the gaps in x and in y, where the closing is narrowest.
  double Clearance = 0;
};

/// The figures of the record's parts. They follow from the fields alone,
/// whatever they are: NaN where a field is NaN.
KitFigures MeasureKit(const BoxParams& params);

/// The Margin that makes the record's clearance, the smaller per-side gap
/// between the plug and the recess in x or in y, equal to `clearance`.
double MarginForClearance(const BoxParams& params, double clearance);

/// Refuses a record whose parts cannot be printed or cannot fit, before
/// anything is meshed, with one line that names the field and the figure:
/// the joint not within the inner height, a rim 0 thick or less, for hollow
/// parts a lip 0 thick or less, and a negative clearance. It checks nothing
/// that building the parts checks.
MaybeError CheckKit(const BoxParams& params, bool hollow);

}  // namespace dorvik
