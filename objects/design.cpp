#include "dorvik/objects/design.h"

#include <cstdio>
#include <string>

namespace dorvik {
namespace {

std::string Figure(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

}  // namespace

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

Result<Kit> MakeKit(const Design& design, std::int64_t cells) {
  (void)cells;
  const BoxParams record = KitRecord(design);
  const bool hollow = IsHollow(design);
  Kit kit;
  Result<Solid> shell =
      hollow ? HollowBottomBox3D(record) : BottomBox3D(record);
  if (!shell.ok()) return {{}, shell.error};
  kit.shell = shell.value;
  if (design.lid) {
    const Result<Solid> top =
        hollow ? HollowTopBox3D(record) : TopBox3D(record);
    if (!top.ok()) return {{}, top.error};
    // Top plate down, so that it prints without supports.
    kit.lid = TurnedOver(top.value);
  }
  if (design.lid || hollow) {
    if (MaybeError e = CheckKit(record, hollow && design.lid)) {
      return {{}, std::move(e)};
    }
    // Tested so that a NaN fails.
    if (!(design.nozzle > 0)) {
      return {{}, Error("nozzle " + Figure(design.nozzle) + " is not above 0")};
    }
  }
  return {std::move(kit), std::nullopt};
}

}  // namespace dorvik
