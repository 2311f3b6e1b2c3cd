/*
 * Turns a design's openings into holes through the box's faces: it names them, checks them and
 * cuts them out of the bottom and the lid. An opening is described in its face's frame, and
 * FaceFrame takes it to the closed box's frame when it is cut. DesignOpenings adds the board's
 * sockets to the design's own openings, so that both are named, checked and cut alike.
 * CheckOpenings has to accept the openings before CutOpenings makes prisms of them, for the latter
 * tests nothing itself. Both expand a pattern with Copies, so the holes that are checked are the
 * holes that are cut.
 */
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "objects/features.h"

namespace dorvik {
namespace objects_internal {
namespace {

// The most copies of openings a design may make, all patterns together:
// each is a prism that every point of the parts' fields passes through.
constexpr std::int64_t kMostCopies = 1000;

}  // namespace

// The box's origin is its centre, a face's is a corner of the inner space, hence the half sizes in
// the last column. On a wall, x runs to the right as seen from outside and y runs up from the
// inner floor. With an inner size of 100 x 60 x 40, the front's (10, 5) at depth 2 goes to (-40,
// -32, -15).
Mat4 FaceFrame(const BoxParams& b, Face face) {
  const double hx = b.Size.x * 0.5;
  const double hy = b.Size.y * 0.5;
  const double hz = b.Size.z * 0.5;
  switch (face) {
    case Face::kFront:
      return {{{1, 0, 0, -hx}, {0, 0, -1, -hy}, {0, 1, 0, -hz}, {0, 0, 0, 1}}};
    case Face::kBack:
      return {{{-1, 0, 0, hx}, {0, 0, 1, hy}, {0, 1, 0, -hz}, {0, 0, 0, 1}}};
    case Face::kLeft:
      return {{{0, 0, -1, -hx}, {-1, 0, 0, hy}, {0, 1, 0, -hz}, {0, 0, 0, 1}}};
    case Face::kRight:
      return {{{0, 0, 1, hx}, {1, 0, 0, -hy}, {0, 1, 0, -hz}, {0, 0, 0, 1}}};
    // The floor keeps the box's own x and y directions while its depth points down, so this frame
    // alone is a mirrored one. Holes do not show it, being symmetric about their centres, but a
    // shape with a left and a right would come out reversed when seen from below.
    case Face::kFloor:
      return {{{1, 0, 0, -hx}, {0, 1, 0, -hy}, {0, 0, -1, -hz}, {0, 0, 0, 1}}};
    case Face::kTop:
      break;
  }
  return {{{1, 0, 0, -hx}, {0, 1, 0, -hy}, {0, 0, 1, hz}, {0, 0, 0, 1}}};
}

// Points are columns and the translation stands in the last column, so b acts on a point first;
// swapping the arguments gives another placement.
Mat4 Times(const Mat4& a, const Mat4& b) {
  Mat4 m{};
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      double sum = 0;
      for (int k = 0; k < 4; ++k) sum += a[i][k] * b[k][j];
      m[i][j] = sum;
    }
  }
  return m;
}

namespace {

bool IsWall(Face face) { return face != Face::kFloor && face != Face::kTop; }

// The face's extent in its own frame: along x, and along y.
Vec2 FaceSize(const BoxParams& b, Face face) {
  switch (face) {
    case Face::kFront:
    case Face::kBack:
      return {b.Size.x, b.Size.z};
    case Face::kLeft:
    case Face::kRight:
      return {b.Size.y, b.Size.z};
    case Face::kFloor:
    case Face::kTop:
      break;
  }
  return {b.Size.x, b.Size.y};
}

// The inner space's extent across the face, along its normal.
double Across(const BoxParams& b, Face face) {
  switch (face) {
    case Face::kFront:
    case Face::kBack:
      return b.Size.y;
    case Face::kLeft:
    case Face::kRight:
      return b.Size.x;
    case Face::kFloor:
    case Face::kTop:
      break;
  }
  return b.Size.z;
}

// One copy of an opening: its centre, half its extent and its radius, in
// the face's frame.
struct Hole {
  Vec2 centre;
  Vec2 half;
  // At most the smaller half extent for an opening that CheckOpenings accepts, so that the
  // rectangle left after taking the radius off in Gap never has a negative size.
  double radius = 0;
};

// A diameter wins over width, height and radius. A circle becomes a square whose radius equals its
// half extent, so the rest of the code needs no separate case for it.
Hole Shape(const Opening& o) {
  if (o.diameter) {
    const double r = *o.diameter * 0.5;
    return {{o.x, o.y}, {r, r}, r};
  }
  return {{o.x, o.y}, {o.width * 0.5, o.height * 0.5}, o.radius};
}

// The pattern is centred on the opening's place, whether the count is odd or even: 3 copies at a
// pitch of 10 stand at -10, 0 and 10 from it, 4 at -15, -5, 5 and 15. The caller bounds the counts
// first, since each copy is stored.
std::vector<Hole> Copies(const Opening& o) {
  const Hole one = Shape(o);
  std::vector<Hole> holes;
  for (std::int64_t j = 0; j < o.count[1]; ++j) {
    for (std::int64_t i = 0; i < o.count[0]; ++i) {
      Hole h = one;
      h.centre.x +=
          (static_cast<double>(i) - static_cast<double>(o.count[0] - 1) * 0.5) *
          o.pitch[0];
      h.centre.y +=
          (static_cast<double>(j) - static_cast<double>(o.count[1] - 1) * 0.5) *
          o.pitch[1];
      holes.push_back(h);
    }
  }
  return holes;
}

// The gap between two copies: between the rectangles their roundings are
// swept about, less both radii; negative where they overlap.
double Gap(const Hole& a, const Hole& b) {
  const double gx = std::fabs(a.centre.x - b.centre.x) - (a.half.x - a.radius) -
                    (b.half.x - b.radius);
  const double gy = std::fabs(a.centre.y - b.centre.y) - (a.half.y - a.radius) -
                    (b.half.y - b.radius);
  // An axis on which the inner rectangles overlap counts as 0, so that only the separated axes add
  // distance. Two circles of radius 2 whose centres are 6 and 8 apart leave 10 - 4 = 6.
  // Overlapping rectangles with square corners give 0, not less, which is why callers take a gap
  // of 0 for an overlap too.
  return std::hypot(gx > 0 ? gx : 0, gy > 0 ? gy : 0) - a.radius - b.radius;
}

// The radius of the inner space's vertical edges; a wall thicker than the corner radius leaves
// them sharp, so it stops at 0.
double InnerRadius(const BoxParams& b) {
  const double r = b.CornerRadius - b.Wall;
  return r < 0 ? 0 : r;
}

// The faces' y of the joint's two planes, on a wall.
Vec2 JointOnWall(const BoxParams& b) {
  // MeasureKit's heights are from the box's centre and a wall's y is from the inner floor, half
  // the inner height lower. The result's x is the joint's bottom and its y the joint's top, which
  // the callers rely on.
  const KitFigures k = MeasureKit(b);
  return {k.JointBottom + b.Size.z * 0.5, k.JointTop + b.Size.z * 0.5};
}

}  // namespace

std::vector<Named<Opening>> NamedOpenings(const Design& design) {
  std::vector<Named<Opening>> named;
  const std::vector<Opening> all = DesignOpenings(design);
  for (std::size_t n = 0; n < all.size(); ++n) {
    const bool own = n < design.openings.size();
    // DesignOpenings puts the design's own openings first, and the sockets after them are numbered
    // from 1 again: with two openings, the third entry is "board socket 1".
    const std::size_t number = own ? n + 1 : n + 1 - design.openings.size();
    std::string name = own ? "opening " : "board socket ";
    name += std::to_string(number);
    name += " (";
    name += FaceName(all[n].face);
    name += ')';
    named.push_back({std::move(name), all[n]});
  }
  return named;
}

double GapToOpening(const Opening& opening, Vec2 centre, Vec2 half,
                    double radius) {
  const Hole shape{centre, half, radius};
  // Stays infinite for an opening without copies, so that it counts as clear of everything.
  double nearest = INFINITY;
  for (const Hole& h : Copies(opening)) {
    nearest = std::fmin(nearest, Gap(h, shape));
  }
  return nearest;
}

void WarnThin(const std::string& what, double thickness, const char* measure,
              double nozzle, double cell, std::vector<std::string>& warnings) {
  std::string text = what;
  text += " is ";
  text += Figure(thickness);
  text += ' ';
  text += measure;
  // The two tests are independent and may both warn. A strip of 0.7 with a nozzle of 0.4 and cells
  // of 0.3 is under two lines (0.8) but not under two cells (0.6).
  if (thickness < 2 * nozzle) {
    warnings.push_back(text + ", less than two lines of " + Figure(nozzle));
  }
  if (thickness < 2 * cell) {
    warnings.push_back(text + ", less than two cells of " + Figure(cell) +
                       ": the mesh may lose it");
  }
}

MaybeError CheckOpenings(const Design& design, const BoxParams& record,
                         double cell,
                         const std::vector<Named<Opening>>& openings,
                         std::vector<std::string>& warnings) {
  const double nozzle = design.nozzle;
  const double inner_radius = InnerRadius(record);
  const Vec2 joint = JointOnWall(record);
  std::int64_t copies = 0;
  std::vector<std::vector<Hole>> holes;
  for (std::size_t n = 0; n < openings.size(); ++n) {
    const Opening& o = openings[n].item;
    const std::string& name = openings[n].name;
    const auto refuse = [&](const std::string& why) {
      std::string text = name;
      text += ": ";
      text += why;
      return Error(text);
    };
    // Every test is written so that a NaN fails it.
    if (o.diameter) {
      // Infinity is above 0, so it needs a test of its own.
      if (!(*o.diameter > 0 && std::isfinite(*o.diameter))) {
        return refuse("diameter " + Figure(*o.diameter) + " is not above 0");
      }
    } else {
      if (!(o.width > 0 && o.height > 0 && std::isfinite(o.width) &&
            std::isfinite(o.height))) {
        return refuse("width " + Figure(o.width) + " and height " +
                      Figure(o.height) + " are not both above 0");
      }
      if (!(o.radius >= 0 && o.radius * 2 <= o.width &&
            o.radius * 2 <= o.height)) {
        return refuse("radius " + Figure(o.radius) +
                      " is not from 0 to half the width and the height");
      }
    }
    if (!(std::isfinite(o.x) && std::isfinite(o.y))) {
      return refuse("its place " + Figure(o.x) + ", " + Figure(o.y) +
                    " is not finite");
    }
    const Hole one = Shape(o);
    for (int axis = 0; axis < 2; ++axis) {
      const char* xy = axis == 0 ? "x" : "y";
      if (o.count[axis] < 1) {
        return refuse(std::string("count along ") + xy + " " +
                      std::to_string(o.count[axis]) + " is not at least 1");
      }
      // A single copy has no neighbour in its own pattern and so no strip to measure.
      if (o.count[axis] == 1) continue;
      const double size = (axis == 0 ? one.half.x : one.half.y) * 2;
      const double strip = o.pitch[axis] - size;
      // An infinite pitch would leave a wide enough strip, so it is refused separately. A pitch of
      // 8 with holes 5 wide leaves 3; a pitch below the size makes the strip negative and is
      // refused here as well.
      if (!(strip >= nozzle) || !std::isfinite(o.pitch[axis])) {
        return refuse(std::string("pitch ") + Figure(o.pitch[axis]) +
                      " along " + xy + " leaves a strip " + Figure(strip) +
                      " between its copies, thinner than the nozzle " +
                      Figure(nozzle));
      }
      WarnThin(name + ": the strip between its copies along " + xy, strip,
               "wide", nozzle, cell, warnings);
    }
    // The counts are compared one by one before they are multiplied, so the product is at most a
    // million and cannot overflow. The sum runs over all the openings, and the test comes before
    // Copies, so that a huge pattern is refused without being laid out.
    if (o.count[0] > kMostCopies || o.count[1] > kMostCopies ||
        (copies += o.count[0] * o.count[1]) > kMostCopies) {
      return refuse("the openings make more than " +
                    std::to_string(kMostCopies) + " holes");
    }
    if (o.face == Face::kTop && !design.lid) {
      return refuse("the design makes no lid");
    }
    // Through solid parts an opening would be a blind pocket, one and a
    // half walls deep, not a hole.
    if (!IsHollow(design)) {
      return refuse(o.face == Face::kFloor ? "openings in the floor need "
                                             "hollow parts"
                    : o.face == Face::kTop ? "openings in the top need "
                                             "hollow parts"
                                           : "openings in a wall need "
                                             "hollow parts");
    }
    // The pattern's extent in the face's frame.
    const double reach_x =
        static_cast<double>(o.count[0] - 1) * 0.5 * o.pitch[0] + one.half.x;
    const double reach_y =
        static_cast<double>(o.count[1] - 1) * 0.5 * o.pitch[1] + one.half.y;
    const double lo_x = o.x - reach_x;
    const double hi_x = o.x + reach_x;
    const double lo_y = o.y - reach_y;
    const double hi_y = o.y + reach_y;
    const Vec2 face = FaceSize(record, o.face);
    const std::string extent = "x " + Figure(lo_x) + " to " + Figure(hi_x) +
                               ", y " + Figure(lo_y) + " to " + Figure(hi_y);
    if (!(lo_x >= inner_radius && hi_x <= face.x - inner_radius &&
          lo_y >= inner_radius && hi_y <= face.y - inner_radius)) {
      return refuse("it spans " + extent +
                    ", not wholly on the flat part of the face, x " +
                    Figure(inner_radius) + " to " +
                    Figure(face.x - inner_radius) + ", y " +
                    Figure(inner_radius) + " to " +
                    Figure(face.y - inner_radius));
    }
    // The smallest of the four margins to the face's sides. The test above already keeps it at the
    // inner radius or more, so the nozzle decides only where that radius is smaller than a line.
    double edge = lo_x;
    for (const double e : {face.x - hi_x, lo_y, face.y - hi_y}) {
      if (e < edge) edge = e;
    }
    if (edge < nozzle) {
      return refuse("it spans " + extent + ", leaving a strip " + Figure(edge) +
                    " to the face's edge, thinner than the " + "nozzle " +
                    Figure(nozzle));
    }
    // Gathers the thinnest strip beside the opening, from the edge, the joint and its neighbours
    // in turn, so that one warning covers them all.
    double strip = edge;
    if (IsWall(o.face)) {
      // The distance is from the pattern's lowest and highest edges, so an opening may reach
      // across the joint: one from y 10 to 30 with a plane at 20 passes with 10 to spare.
      for (const double e : {joint.x, joint.y}) {
        const double to_joint =
            std::fmin(std::fabs(lo_y - e), std::fabs(hi_y - e));
        if (to_joint < nozzle) {
          return refuse("it spans y " + Figure(lo_y) + " to " + Figure(hi_y) +
                        ", leaving a strip " + Figure(to_joint) +
                        " to the joint at y = " + Figure(e) +
                        ", thinner than the nozzle " + Figure(nozzle));
        }
        strip = std::fmin(strip, to_joint);
      }
    }
    std::vector<Hole> mine = Copies(o);
    // Comparing with the earlier openings alone meets each pair once. Here holes[m] belongs to
    // openings[m], because each accepted opening adds exactly one entry at the end of the loop.
    // Openings in different faces are skipped, as their coordinates are in different frames.
    for (std::size_t m = 0; m < n; ++m) {
      if (openings[m].item.face != o.face) continue;
      double nearest = INFINITY;
      for (const Hole& a : mine) {
        for (const Hole& b : holes[m]) nearest = std::fmin(nearest, Gap(a, b));
      }
      if (nearest < nozzle) {
        return refuse(nearest <= 0
                          ? "it overlaps " + openings[m].name
                          : "it leaves a strip " + Figure(nearest) + " to " +
                                openings[m].name +
                                ", thinner than the nozzle " + Figure(nozzle));
      }
      strip = std::fmin(strip, nearest);
    }
    WarnThin(name + ": a strip beside it", strip, "wide", nozzle, cell,
             warnings);
    holes.push_back(std::move(mine));
  }
  return std::nullopt;
}

OpeningCuts CutOpenings(const std::vector<Opening>& openings,
                        const BoxParams& record) {
  std::vector<Solid> bottom_cuts;
  std::vector<Solid> lid_cuts;
  const Vec2 joint = JointOnWall(record);
  for (const Opening& o : openings) {
    // Through the face's thickness, from within the inner space (but not
    // across it) to beyond the outer face.
    const double inward = std::fmin(record.Wall, Across(record, o.face)) * 0.5;
    const double outward = record.Wall;
    const double depth = inward + record.Wall + outward;
    // The prism is placed by its middle. With a wall of 2 and a roomy box it goes from depth -1 to
    // 4, so its length is 5 and its middle 1.5; running past both surfaces, at 0 and 2, it leaves
    // no skin over the hole.
    const double middle = (record.Wall + outward - inward) * 0.5;
    const Mat4 frame = FaceFrame(record, o.face);
    for (const Hole& h : Copies(o)) {
      const Profile profile = RoundedRect(h.half.x * 2, h.half.y * 2, h.radius);
      // Equal profiles at both ends make a straight prism. The value is taken without asking for
      // an error, so the shape must be one that CheckOpenings passed.
      const Solid prism = Loft(profile, profile, depth, 0).value;
      const Solid placed = Transform(
          prism,
          Times(frame, TranslationMatrix({h.centre.x, h.centre.y, middle})));
      const double lo = h.centre.y - h.half.y;
      const double hi = h.centre.y + h.half.y;
      // Decided for each copy. Between the joint's planes both parts can have material, so a hole
      // that reaches into that band is cut from both. With planes at 18 and 22, a hole from y 5 to
      // 15 cuts the bottom only, one from 10 to 30 both, and one from 25 to 35 the lid only.
      const bool bottom =
          o.face == Face::kFloor || (IsWall(o.face) && lo < joint.y);
      const bool lid = o.face == Face::kTop || (IsWall(o.face) && hi > joint.x);
      if (bottom) bottom_cuts.push_back(placed);
      if (lid) lid_cuts.push_back(placed);
    }
  }
  return {UnionOf(bottom_cuts), UnionOf(lid_cuts)};
}

std::string Figure(double v) {
  char text[32];
  // Six significant digits at most, so 12.3456789 reads 12.3457; the longest such text fits the
  // buffer easily.
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

}  // namespace objects_internal

// FaceNamed compares against these same words, so changing one changes what ParseWallLabel accepts
// as well as what the messages say.
const char* FaceName(Face face) {
  switch (face) {
    case Face::kFront:
      return "front";
    case Face::kBack:
      return "back";
    case Face::kLeft:
      return "left";
    case Face::kRight:
      return "right";
    case Face::kFloor:
      return "floor";
    case Face::kTop:
      break;
  }
  return "top";
}

// The whole name has to match, case and spaces included: "Front" names no face.
std::optional<Face> FaceNamed(std::string_view name) {
  for (const Face face : {Face::kFront, Face::kBack, Face::kLeft, Face::kRight,
                          Face::kFloor, Face::kTop}) {
    if (name == FaceName(face)) return face;
  }
  return std::nullopt;
}

std::vector<Opening> DesignOpenings(const Design& design) {
  std::vector<Opening> all = design.openings;
  if (!design.board) return all;
  const Board& b = *design.board;
  const BoxParams& box = design.box;
  // The board's top face, above the inner floor.
  const double top = b.height + b.thickness;
  for (const BoardSocket& s : b.sockets) {
    Opening o;
    o.face = s.face;
    const double c = b.socket_clearance;
    // The socket's centre along its edge, in the floor's frame, and then
    // along the wall as seen from outside.
    switch (s.face) {
      case Face::kFront:
        o.x = b.x + s.x;
        break;
      // Seen from outside, the back's and the left's x run against the floor's axes, so the place
      // is measured from the other end. With an inner length of 100, a board at 10 and a socket at
      // 20 along it, the front gets 30 and the back 70.
      case Face::kBack:
        o.x = box.Size.x - (b.x + s.x);
        break;
      case Face::kLeft:
        o.x = box.Size.y - (b.y + s.x);
        break;
      case Face::kRight:
        o.x = b.y + s.x;
        break;
      case Face::kFloor:
      case Face::kTop:
        o.x = s.x;
        break;
    }
    // s.z is the height of the socket's lower edge above the board, while an opening is placed by
    // its centre. The clearance goes on every side and leaves the centre alone; as the corner
    // radius, it keeps the outline that same distance from the socket's corners. A board at 5, 1.6
    // thick, with a socket 9 x 3 at z 0 and a clearance of 0.5 gets an opening 10 x 4 centred at y
    // = 8.1.
    o.y = top + s.z + s.height * 0.5;
    o.width = s.width + 2 * c;
    o.height = s.height + 2 * c;
    o.radius = c;
    all.push_back(o);
  }
  return all;
}

// Depth 0 is on the inner space's surface, and a depth of one wall on the outer face. The frame is
// affine, so its last row is not needed.
Vec3 FacePoint(const BoxParams& box, Face face, double x, double y,
               double depth) {
  const Mat4 m = objects_internal::FaceFrame(box, face);
  const double p[4] = {x, y, depth, 1};
  double out[3];
  for (int i = 0; i < 3; ++i) {
    out[i] = m[i][0] * p[0] + m[i][1] * p[1] + m[i][2] * p[2] + m[i][3];
  }
  return {out[0], out[1], out[2]};
}

}  // namespace dorvik
