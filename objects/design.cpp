#include "objects/design.h"

#include <string>

#include "objects/features.h"

namespace dorvik {

using objects_internal::Figure;

bool IsHollow(const Design& design) {
  return design.hollow.value_or(design.lid);
}

BoxParams KitRecord(const Design& design) {
  BoxParams record = design.box;
  if (design.clearance) {
    record.Margin = MarginForClearance(record, *design.clearance);
  }
  return record;
}

namespace {

// Whether the design asks for more than the bottom shell of today's box,
// so that its parts are checked as a kit's.
bool MakesAKit(const Design& design) {
  return design.lid || IsHollow(design) || !design.openings.empty();
}

}  // namespace

Result<Kit> MakeKit(const Design& design, std::int64_t cells) {
  (void)cells;
  const BoxParams record = KitRecord(design);
  const bool hollow = IsHollow(design);
  const Result<Solid> shell =
      hollow ? HollowBottomBox3D(record) : BottomBox3D(record);
  if (!shell.ok()) return {{}, shell.error};
  Result<Solid> top;
  if (design.lid) {
    top = hollow ? HollowTopBox3D(record) : TopBox3D(record);
    if (!top.ok()) return {{}, top.error};
  }
  Kit kit;
  if (MakesAKit(design)) {
    if (MaybeError e = CheckKit(record, hollow && design.lid)) {
      return {{}, std::move(e)};
    }
    // Tested so that a NaN fails.
    if (!(design.nozzle > 0)) {
      return {{}, Error("nozzle " + Figure(design.nozzle) + " is not above 0")};
    }
    if (MaybeError e =
            objects_internal::CheckOpenings(design, record, kit.warnings)) {
      return {{}, std::move(e)};
    }
  }
  const objects_internal::OpeningCuts cuts =
      objects_internal::CutOpenings(design, record);
  kit.shell = Difference(shell.value, cuts.bottom);
  // Top plate down, so that it prints without supports.
  if (design.lid) kit.lid = TurnedOver(Difference(top.value, cuts.lid));
  return {std::move(kit), std::nullopt};
}

}  // namespace dorvik
