#include "objects/dividers.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "objects/features.h"

namespace dorvik::objects_internal {
namespace {

// The most dividers a design may have, along x and y together: each is a
// shape that the bottom's field passes through, and the field's program
// nests one level for each.
constexpr std::int64_t kMostDividers = 1000;

// The centres of n - 1 dividers `wall` thick that split `size` into n
// compartments of equal clear width.
std::vector<double> EvenCentres(double size, std::int64_t n, double wall) {
  std::vector<double> centres;
  const double clear =
      (size - static_cast<double>(n - 1) * wall) / static_cast<double>(n);
  for (std::int64_t i = 1; i < n; ++i) {
    centres.push_back(static_cast<double>(i) * (clear + wall) - wall * 0.5);
  }
  return centres;
}

// The inner space's rounding: CornerRadius less Wall, not below 0.
double InnerRounding(const BoxParams& p) {
  return std::max(p.CornerRadius - p.Wall, 0.0);
}

// A box from `lo` to `hi`.
Solid Block(const Vec3& lo, const Vec3& hi) {
  const Vec3 size{hi.x - lo.x, hi.y - lo.y, hi.z - lo.z};
  const Vec3 centre{(lo.x + hi.x) * 0.5, (lo.y + hi.y) * 0.5,
                    (lo.z + hi.z) * 0.5};
  return Transform(RoundedBox(size, 0).value, TranslationMatrix(centre));
}

// A divider along one axis of the inner space, `size` long, its ends
// rounded by `rounding`, that is not on the walls' flat part.
MaybeError OffTheWalls(const char* key, const std::vector<double>& centres,
                       double size, double rounding, double wall) {
  for (std::size_t i = 0; i < centres.size(); ++i) {
    const double c = centres[i];
    // Tested so that a NaN fails.
    if (!(c - wall * 0.5 >= rounding && c + wall * 0.5 <= size - rounding)) {
      return Error(std::string(key) + " " + std::to_string(i + 1) + " at " +
                   Figure(c) + " is not on the flat part of the walls, from " +
                   Figure(rounding + wall * 0.5) + " to " +
                   Figure(size - rounding - wall * 0.5));
    }
  }
  return std::nullopt;
}

// A compartment along one axis, `size` long, narrower than the wall.
MaybeError NarrowCompartment(const char* key,
                             const std::vector<double>& centres, double size,
                             double wall) {
  std::vector<double> sorted = centres;
  std::sort(sorted.begin(), sorted.end());
  double from = 0;
  for (std::size_t i = 0; i <= sorted.size(); ++i) {
    const double to = i < sorted.size() ? sorted[i] - wall * 0.5 : size;
    if (!(to - from >= wall)) {
      return Error(std::string(key) + ": a compartment is " +
                   Figure(to - from) + " wide, narrower than the divider " +
                   "wall " + Figure(wall));
    }
    if (i < sorted.size()) from = sorted[i] + wall * 0.5;
  }
  return std::nullopt;
}

// Checks the dividers along one axis of the inner space, `size` long, its
// ends rounded by `rounding`. Of even compartments too many to fit, the
// width of each is what is wrong, though the first divider is also off
// the walls: that is checked first for them, last for centres given.
MaybeError CheckAxis(const char* key, const std::vector<double>& centres,
                     double size, double rounding, double wall, bool even) {
  if (even) {
    if (MaybeError e = NarrowCompartment(key, centres, size, wall)) return e;
  }
  if (MaybeError e = OffTheWalls(key, centres, size, rounding, wall)) return e;
  return NarrowCompartment(key, centres, size, wall);
}

}  // namespace

DividerLayout LayDividers(const Design& design, const BoxParams& record) {
  DividerLayout layout;
  layout.wall = design.divider_wall.value_or(record.Wall);
  if (design.dividers) {
    layout.x = EvenCentres(record.Size.x, (*design.dividers)[0], layout.wall);
    layout.y = EvenCentres(record.Size.y, (*design.dividers)[1], layout.wall);
  } else {
    layout.x = design.divider_x;
    layout.y = design.divider_y;
  }
  return layout;
}

MaybeError CheckDividers(const Design& design, const BoxParams& record,
                         bool hollow, double cell,
                         std::vector<std::string>& warnings) {
  const bool listed = !design.divider_x.empty() || !design.divider_y.empty();
  if (!design.dividers && !listed) return std::nullopt;
  if (design.dividers && listed) {
    return Error("dividers and divider_x or divider_y together: give one");
  }
  if (!hollow) return Error("dividers need hollow parts");
  // Counted before they are laid out, so that no count lays out more.
  const std::int64_t count =
      design.dividers
          ? std::min((*design.dividers)[0] - 1, kMostDividers + 1) +
                std::min((*design.dividers)[1] - 1, kMostDividers + 1)
          : static_cast<std::int64_t>(design.divider_x.size() +
                                      design.divider_y.size());
  if (count > kMostDividers) {
    return Error(
        std::string(design.dividers ? "dividers" : "divider_x and divider_y") +
        ": more than " + std::to_string(kMostDividers) + " dividers");
  }
  const DividerLayout layout = LayDividers(design, record);
  const double nozzle = design.nozzle;
  // The dividers as their errors name them: by the counts' axis or by the
  // key that lists their centres.
  const char* const key_x = design.dividers ? "dividers along x" : "divider_x";
  const char* const key_y = design.dividers ? "dividers along y" : "divider_y";
  if (!(layout.wall > nozzle)) {
    return Error("divider wall " + Figure(layout.wall) +
                 " is no thicker than one line of " + Figure(nozzle));
  }
  const double rounding = InnerRounding(record);
  if (MaybeError e = CheckAxis(key_x, layout.x, record.Size.x, rounding,
                               layout.wall, design.dividers.has_value())) {
    return e;
  }
  if (MaybeError e = CheckAxis(key_y, layout.y, record.Size.y, rounding,
                               layout.wall, design.dividers.has_value())) {
    return e;
  }
  // A divider through a post, or under the board, would fill what they
  // need: the posts' feet, the space beneath the board.
  const double t = layout.wall * 0.5;
  for (const Named<Post>& post : NamedPosts(design)) {
    const double r = post.item.diameter * 0.5;
    const auto crossed = [&](const char* key, const std::vector<double>& at,
                             double along) -> MaybeError {
      for (std::size_t i = 0; i < at.size(); ++i) {
        if (std::fabs(along - at[i]) < t + r) {
          return Error(std::string(key) + " " + std::to_string(i + 1) + " at " +
                       Figure(at[i]) + " crosses " + post.name);
        }
      }
      return std::nullopt;
    };
    if (MaybeError e = crossed(key_x, layout.x, post.item.x)) {
      return e;
    }
    if (MaybeError e = crossed(key_y, layout.y, post.item.y)) {
      return e;
    }
  }
  if (design.board) {
    const Board& b = *design.board;
    for (const double c : layout.x) {
      if (c + t > b.x && c - t < b.x + b.size.x) {
        return Error("a divider at x " + Figure(c) + " crosses the board, " +
                     "from x " + Figure(b.x) + " to " + Figure(b.x + b.size.x));
      }
    }
    for (const double c : layout.y) {
      if (c + t > b.y && c - t < b.y + b.size.y) {
        return Error("a divider at y " + Figure(c) + " crosses the board, " +
                     "from y " + Figure(b.y) + " to " + Figure(b.y + b.size.y));
      }
    }
  }
  // A divider against a wall, or on the floor, where an opening is would
  // stand in it: the opening's whole pattern, mapped into the box's frame,
  // must keep a line clear of every divider's slab.
  // Only below the joint's bottom do the dividers reach the walls.
  const double reach = MeasureKit(record).JointBottom;
  for (const Named<Opening>& o : NamedOpenings(design)) {
    const Opening& h = o.item;
    if (h.face == Face::kTop) continue;
    const double w = h.diameter ? *h.diameter : h.width;
    const double ht = h.diameter ? *h.diameter : h.height;
    const double hx = w * 0.5 + static_cast<double>(h.count[0] - 1) *
                                    std::fabs(h.pitch[0]) * 0.5;
    const double hy = ht * 0.5 + static_cast<double>(h.count[1] - 1) *
                                     std::fabs(h.pitch[1]) * 0.5;
    const Vec3 a = FacePoint(record, h.face, h.x - hx, h.y - hy, 0);
    const Vec3 b = FacePoint(record, h.face, h.x + hx, h.y + hy, 0);
    const Box3 span{
        {std::fmin(a.x, b.x), std::fmin(a.y, b.y), std::fmin(a.z, b.z)},
        {std::fmax(a.x, b.x), std::fmax(a.y, b.y), std::fmax(a.z, b.z)}};
    const bool walls_along_y = h.face == Face::kFront ||
                               h.face == Face::kBack || h.face == Face::kFloor;
    const bool walls_along_x = h.face == Face::kLeft ||
                               h.face == Face::kRight || h.face == Face::kFloor;
    if (h.face != Face::kFloor && span.min.z >= reach) continue;
    const auto meets = [&](double centre, double lo, double hi) {
      return centre + t + nozzle > lo && centre - t - nozzle < hi;
    };
    for (std::size_t i = 0; i < layout.x.size() && walls_along_y; ++i) {
      if (meets(-record.Size.x * 0.5 + layout.x[i], span.min.x, span.max.x)) {
        return Error(std::string(key_x) + " " + std::to_string(i + 1) + " at " +
                     Figure(layout.x[i]) + " stands in " + o.name);
      }
    }
    for (std::size_t i = 0; i < layout.y.size() && walls_along_x; ++i) {
      if (meets(-record.Size.y * 0.5 + layout.y[i], span.min.y, span.max.y)) {
        return Error(std::string(key_y) + " " + std::to_string(i + 1) + " at " +
                     Figure(layout.y[i]) + " stands in " + o.name);
      }
    }
  }
  if (layout.wall < 2 * nozzle) {
    warnings.push_back("divider wall " + Figure(layout.wall) +
                       ": less than two lines of " + Figure(nozzle));
  }
  if (layout.wall < 2 * cell) {
    warnings.push_back("divider wall " + Figure(layout.wall) +
                       ": less than two cells of " + Figure(cell) +
                       ": the mesh may lose it");
  }
  return std::nullopt;
}

Solid MakeDividers(const Design& design, const BoxParams& record) {
  const DividerLayout layout = LayDividers(design, record);
  if (layout.x.empty() && layout.y.empty()) return Solid();
  const KitFigures k = MeasureKit(record);
  const double clearance = std::max(k.Clearance, 0.0);
  const Vec3 half{record.Size.x * 0.5, record.Size.y * 0.5,
                  record.Size.z * 0.5};
  const double into = record.Wall * 0.5;
  const double floor = -half.z - into;
  // Above the joint's bottom the lid's lip comes down beside the walls:
  // there the dividers keep the clearance from it, and from the lid's
  // inner rounding.
  const double back = clearance + InnerRounding(record);
  const double top = k.JointTop - clearance;
  const double t = layout.wall * 0.5;
  std::vector<Solid> all;
  const auto add = [&all](const Solid& s) { all.push_back(s); };
  for (const double c : layout.x) {
    const double x = -half.x + c;
    add(Block({x - t, -half.y - into, floor},
              {x + t, half.y + into, k.JointBottom}));
    if (top > k.JointBottom) {
      add(Block({x - t, -half.y + back, k.JointBottom - t},
                {x + t, half.y - back, top}));
    }
  }
  for (const double c : layout.y) {
    const double y = -half.y + c;
    add(Block({-half.x - into, y - t, floor},
              {half.x + into, y + t, k.JointBottom}));
    if (top > k.JointBottom) {
      add(Block({-half.x + back, y - t, k.JointBottom - t},
                {half.x - back, y + t, top}));
    }
  }
  return UnionOf(all);
}

}  // namespace dorvik::objects_internal
