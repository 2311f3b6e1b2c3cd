// The features a design adds to the box model's parts, and their checks:
// internal to the box model, and not installed with design.h.
#pragma once

#include <string>
#include <vector>

#include "objects/box.h"
#include "objects/design.h"
#include "solid/error.h"
#include "solid/solid.h"

namespace dorvik::objects_internal {

/// What the openings take out of each part, in the closed box's frame:
/// the union of the prisms that cross it, absent where none does.
struct OpeningCuts {
  Solid bottom;
  Solid lid;
};

/// Refuses an opening that cannot be made or printed (see MakeKit), and
/// adds a warning for each that prints thinner than two lines. `record` is
/// the design's KitRecord.
MaybeError CheckOpenings(const Design& design, const BoxParams& record,
                         std::vector<std::string>& warnings);

/// The prisms of the design's openings, which CheckOpenings accepted.
OpeningCuts CutOpenings(const Design& design, const BoxParams& record);

/// A length as the errors write it.
std::string Figure(double v);

}  // namespace dorvik::objects_internal
