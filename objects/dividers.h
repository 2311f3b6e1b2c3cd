// The compartments: dividers that stand on the bottom's floor, join its
// walls, and stop the clearance clear of the lid. Internal to the box
// model; a design asks for them with its dividers' counts or centres.
#pragma once

#include <string>
#include <vector>

#include "objects/box.h"
#include "objects/design.h"
#include "solid/error.h"
#include "solid/solid.h"

namespace dorvik::objects_internal {

/// Where the dividers stand: their centres along x and along y, from the
/// inner space's -x, -y corner, in order, and their thickness.
struct DividerLayout {
  std::vector<double> x;
  std::vector<double> y;
  double wall = 0;
};

/// The design's dividers: its centres, or, from its counts, the centres
/// that make compartments of equal clear width.
DividerLayout LayDividers(const Design& design, const BoxParams& record);

/// Refuses dividers that cannot be made or printed, with one line naming
/// them and the figure: both forms at once, solid parts, a divider thinner
/// than one nozzle line, one not on the flat part of the walls it joins,
/// a compartment narrower than the divider wall, a divider through a post,
/// under the board or in an opening of a wall it joins or of the floor,
/// more than 1000 dividers (counted before they are laid out); warns below
/// two lines and below two cells.
MaybeError CheckDividers(const Design& design, const BoxParams& record,
                         bool hollow, double cell,
                         std::vector<std::string>& warnings);

/// The dividers, in the closed box's frame, to join to the bottom; absent
/// when there are none. Each reaches half a wall into the floor and the
/// walls up to the joint's bottom, and above it, where the lid's lip comes
/// down beside the walls, stands the clearance clear of the lip and of the
/// joint's top.
Solid MakeDividers(const Design& design, const BoxParams& record);

}  // namespace dorvik::objects_internal
