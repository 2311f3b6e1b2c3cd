// The snap that holds the lid shut: a bead round the lip's outer faces and
// a groove at the same height in the recess wall. Internal to the box
// model; a design asks for it with its `snap` depth.
//
// In the closed box's frame, on a flat side, u is the distance out from
// the plug's face and g the gap there between the plug and the recess wall
// (the clearance on that side). The bead's profile is a trapezoid: it
// stands p = g + D out from the plug, with a flat crest 2h high and flanks
// that climb p over a height H = the larger p of the two axes, so that no
// flank leans past 45 degrees. The groove is the same trapezoid grown by
// the gap: its floor lies g beyond the crest (D + g into the rim) and its
// crest flat is higher by 2 delta, delta = g (sqrt(1 + k^2) - 1) / k for a
// flank of slope k = p / H, which keeps every point of the bead g from the
// rim, flanks and corners alike. Lifted until the crest is level with the
// wall above the groove, the crest stands D into it: that is the hold.
#pragma once

#include <string>
#include <vector>

#include "objects/box.h"
#include "solid/error.h"
#include "solid/solid.h"

namespace dorvik::objects_internal {

/// Where the snap lies and what it measures, from the record (its Taper
/// 0) and the depth D.
struct SnapProfile {
  /// The depth D, and the gaps on the x and y sides.
  double depth = 0;
  double gap_x = 0;
  double gap_y = 0;
  /// The flanks' height H, the crest's half height h and the groove's
  /// extra half height delta.
  double flank = 0;
  double crest = 0;
  double widen = 0;
  /// The height of the bead's and the groove's middle, closed.
  double middle = 0;
  /// The groove's lowest and highest points.
  double groove_bottom = 0;
  double groove_top = 0;
};

/// The snap's profile for a record and a depth.
SnapProfile MeasureSnap(const BoxParams& record, double depth);

/// Refuses a snap that cannot be made or cannot hold, with one line naming
/// the snap and the figure: a depth not above 0, a tapered closing, a
/// groove that leaves less than one nozzle line of rim behind it or of
/// wall above it; warns below two lines and below two cells.
MaybeError CheckSnap(const BoxParams& record, double depth, double nozzle,
                     double cell, std::vector<std::string>& warnings);

/// The bead to join to the lid (closed, before it is hollowed): its lofts
/// fill the plug's footprint too, which the plug fills anyway.
Solid SnapBead(const BoxParams& record, double depth);

/// The groove to take out of the bottom; it fills the recess's footprint
/// at its height too, which is empty in the bottom.
Solid SnapGroove(const BoxParams& record, double depth);

}  // namespace dorvik::objects_internal
