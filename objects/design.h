// The design: everything that says what a kit is, the box record and what
// is made of it, in one record; and MakeKit, which makes and checks the
// parts from it. A program, or a page, reads a design from its input and
// hands it to MakeKit whole: it composes no part itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dorvik/objects/box.h"
#include "dorvik/solid/error.h"
#include "dorvik/solid/solid.h"

namespace dorvik {

/// What to make of a box record. A feature is a field here, so that every
/// reader and writer of designs carries it.
struct Design {
  /// The box.
  BoxParams box;
  /// Both parts less the inner space. Unset, the parts are hollow when the
  /// lid is made and solid otherwise (IsHollow).
  std::optional<bool> hollow;
  /// Make the lid too.
  bool lid = false;
  /// The smaller per-side gap between the lid's plug and the bottom's
  /// recess. When set, it decides `box.Margin` (MarginForClearance over the
  /// whole record), which is then not read; unset, `box.Margin` stands.
  std::optional<double> clearance;
  /// The width of one line the printer lays: walls and strips thinner are
  /// refused, thinner than two lines warned of.
  double nozzle = 0.4;
};

/// Whether the design's parts are hollow: `hollow` when set, else `lid`.
bool IsHollow(const Design& design);

/// The box record the parts are made of: `box`, with the Margin that
/// `clearance` makes when it is set.
BoxParams KitRecord(const Design& design);

/// The parts of a design, ready to mesh.
struct Kit {
  /// The bottom shell, as it stands on the bed.
  Solid shell;
  /// The lid turned over, its top plate down, as it is printed; absent
  /// when the design makes no lid.
  Solid lid;
  /// What may not print as asked, one line each, without a line end: the
  /// parts are made all the same.
  std::vector<std::string> warnings;
};

/// Makes the design's parts and checks that they can be printed and fit,
/// before anything is meshed. `cells` is the mesh's count along each
/// part's longest side, against which the thinnest features are weighed.
/// Fails with one line naming the field and the figure: the box model's
/// errors first (the bottom's, then the lid's), then the kit's checks
/// (CheckKit) when a lid or hollow parts are made, and a nozzle that is not
/// above 0.
Result<Kit> MakeKit(const Design& design, std::int64_t cells);

}  // namespace dorvik
