#include "objects/design.h"

#include <algorithm>
#include <string>

#include "objects/dividers.h"
#include "objects/features.h"
#include "objects/snap.h"

namespace dorvik {

using objects_internal::CellSize;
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

namespace objects_internal {

double CellSize(const BoxParams& p, std::int64_t cells) {
  const double longest = std::max({p.Size.x, p.Size.y, p.Size.z}) + 2 * p.Wall;
  return longest / static_cast<double>(cells > 0 ? cells : 1);
}

}  // namespace objects_internal

namespace {

// Whether the design asks for more than the bottom shell of today's box,
// so that its parts are checked as a kit's.
bool MakesAKit(const Design& design) {
  return design.lid || IsHollow(design) || !design.openings.empty() ||
         design.snap.has_value() || design.board || !design.posts.empty() ||
         design.dividers.has_value() || !design.divider_x.empty() ||
         !design.divider_y.empty() || design.label.has_value() ||
         design.wall_label.has_value();
}

// Refuses the wall, the rim and the lip thinner than one line of the
// nozzle, and warns of those that print thin (WarnThin): the walls, floor
// and top plate of hollow parts, the rim of every kit, the lip of a hollow
// lid.
MaybeError CheckThickness(const Design& design, const BoxParams& record,
                          double cell, std::vector<std::string>& warnings) {
  const KitFigures k = MeasureKit(record);
  const bool hollow = IsHollow(design);
  struct Part {
    const char* what;
    double thickness;
    bool made;
  };
  const Part parts[] = {
      {"the wall", record.Wall, hollow},
      {"the rim beside the recess", k.Rim, true},
      {"the lid's lip", k.Lip, hollow && design.lid},
  };
  for (const Part& p : parts) {
    if (!p.made) continue;
    // Tested so that a NaN fails.
    if (!(p.thickness >= design.nozzle)) {
      return Error(std::string(p.what) + " is " + Figure(p.thickness) +
                   " thick, thinner than one line of the nozzle " +
                   Figure(design.nozzle) + " (Wall " + Figure(record.Wall) +
                   ", Margin " + Figure(record.Margin) + ", Taper " +
                   Figure(record.Taper) + ")");
    }
    objects_internal::WarnThin(p.what, p.thickness, "thick", design.nozzle,
                               cell, warnings);
  }
  return std::nullopt;
}

// Warns of a lid that may not go on: a gap round the plug of less than a
// quarter of a nozzle line (0.1 at 0.4). A printed part's faces stand out
// of their place by about that much (a line laid a little wider than
// drawn, the first layers squashed), and more with a wider nozzle; below
// it the plug and the recess touch, and at 0 they are the same size.
void WarnTightFit(const Design& design, const BoxParams& record,
                  std::vector<std::string>& warnings) {
  if (!design.lid) return;
  const double clearance = MeasureKit(record).Clearance;
  const double least = design.nozzle / 4;
  if (clearance < least) {
    warnings.push_back("the clearance round the lid's plug is " +
                       Figure(clearance) + ", less than " + Figure(least) +
                       " (a quarter of a line of " + Figure(design.nozzle) +
                       "): the lid may not go on");
  }
}

}  // namespace

Result<Kit> MakeKit(const Design& design, std::int64_t cells) {
  const BoxParams record = KitRecord(design);
  const bool hollow = IsHollow(design);
  Result<Solid> shell =
      hollow ? HollowBottomBox3D(record) : BottomBox3D(record);
  if (!shell.ok()) return {{}, shell.error};
  Result<Solid> top;
  if (design.lid) {
    top = TopBox3D(record);
    if (!top.ok()) return {{}, top.error};
  }
  Kit kit;
  const std::vector<objects_internal::Named<Opening>> openings =
      objects_internal::NamedOpenings(design);
  if (MakesAKit(design)) {
    if (MaybeError e = CheckKit(record, hollow && design.lid)) {
      return {{}, std::move(e)};
    }
    // Tested so that a NaN fails.
    if (!(design.nozzle > 0)) {
      return {{}, Error("nozzle " + Figure(design.nozzle) + " is not above 0")};
    }
    const double cell = CellSize(record, cells);
    if (MaybeError e = CheckThickness(design, record, cell, kit.warnings)) {
      return {{}, std::move(e)};
    }
    WarnTightFit(design, record, kit.warnings);
    if (MaybeError e = objects_internal::CheckBoard(design, record)) {
      return {{}, std::move(e)};
    }
    if (MaybeError e = objects_internal::CheckOpenings(
            design, record, cell, openings, kit.warnings)) {
      return {{}, std::move(e)};
    }
    if (MaybeError e = objects_internal::CheckPosts(
            design, record, cell, objects_internal::NamedPosts(design),
            openings, kit.warnings)) {
      return {{}, std::move(e)};
    }
    if (MaybeError e = objects_internal::CheckDividers(design, record, hollow,
                                                       cell, kit.warnings)) {
      return {{}, std::move(e)};
    }
    if (design.snap) {
      if (MaybeError e = objects_internal::CheckSnap(
              record, *design.snap, design.nozzle, cell, kit.warnings)) {
        return {{}, std::move(e)};
      }
    }
  }
  if (design.snap) {
    shell.value = Difference(
        shell.value, objects_internal::SnapGroove(record, *design.snap));
  }
  if (design.lid) {
    // The snap's bead joins the plug before the lid is hollowed, so that
    // the inner space takes what its lofts fill inside the lip; hollowed,
    // the lid is HollowTopBox3D's, the inner space the one the shell was
    // hollowed by.
    if (design.snap) {
      top.value =
          Union(top.value, objects_internal::SnapBead(record, *design.snap));
    }
    if (hollow) top.value = Difference(top.value, InnerSpace(record).value);
  }
  const Result<objects_internal::PlacedLabel> label =
      objects_internal::LidLabel(design, record, cells, kit.warnings);
  if (!label.ok()) return {{}, label.error};
  const Result<objects_internal::PlacedLabel> wall_label =
      objects_internal::WallLabelOf(design, record, cells, kit.warnings);
  if (!wall_label.ok()) return {{}, wall_label.error};
  for (const objects_internal::PlacedLabel* placed :
       {&label.value, &wall_label.value}) {
    if (MaybeError e = objects_internal::CheckLabelClear(*placed, openings,
                                                         design.nozzle)) {
      return {{}, std::move(e)};
    }
  }
  const objects_internal::OpeningCuts cuts =
      objects_internal::CutOpenings(DesignOpenings(design), record);
  // The openings cut through a wall's label too; the posts and the
  // dividers come after every cut: no opening or groove takes anything of
  // them.
  kit.shell =
      Union(Difference(Union(shell.value, wall_label.value.prism), cuts.bottom),
            Union(objects_internal::MakePosts(DesignPosts(design), record),
                  objects_internal::MakeDividers(design, record)));
  // Top plate down, so that it prints without supports.
  if (design.lid) {
    kit.lid = TurnedOver(
        Difference(Difference(top.value, cuts.lid), label.value.prism));
  }
  kit.warnings = objects_internal::GroupWarnings(kit.warnings);
  return {std::move(kit), std::nullopt};
}

}  // namespace dorvik
