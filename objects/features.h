// The features a design adds to the box model's parts, and their checks:
// internal to the box model, and not installed with design.h.
#pragma once

#include <cstdint>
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

/// A feature with the name its errors give it, as "opening 2 (front)".
template <class T>
struct Named {
  std::string name;
  T item;
};

/// The design's openings (DesignOpenings) and posts (DesignPosts), named.
std::vector<Named<Opening>> NamedOpenings(const Design& design);
std::vector<Named<Post>> NamedPosts(const Design& design);

/// Adds a warning for a feature, `what` as in "the rim beside the recess",
/// that prints `thickness` thick (or wide: `measure`) when that is less than
/// two lines of `nozzle` or less than two cells of `cell`, the mesh's.
void WarnThin(const std::string& what, double thickness, const char* measure,
              double nozzle, double cell, std::vector<std::string>& warnings);

/// The warnings, each numbered feature's (posts, openings, a board's
/// holes and sockets: "post 12: ...") said once for all those warned of
/// alike, as in "posts 1-3, 7: its wall is 0.6 thick, ...", at the place of
/// the first; a line names five runs of numbers at most, then how many
/// more. The others are kept as they are, in their order.
std::vector<std::string> GroupWarnings(
    const std::vector<std::string>& warnings);

/// Refuses an opening that cannot be made or printed (see MakeKit), and
/// warns of each strip beside one that prints thin (WarnThin). `record` is
/// the design's KitRecord, `cell` the mesh's.
MaybeError CheckOpenings(const Design& design, const BoxParams& record,
                         double cell,
                         const std::vector<Named<Opening>>& openings,
                         std::vector<std::string>& warnings);

/// The prisms of the openings, which CheckOpenings accepted.
OpeningCuts CutOpenings(const std::vector<Opening>& openings,
                        const BoxParams& record);

/// Refuses a board that is not a shape, does not fit in the inner space
/// or stands higher than it, and a socket not on a wall.
MaybeError CheckBoard(const Design& design, const BoxParams& record);

/// Refuses more than 1000 posts, and posts that are not shapes, do not fit
/// in the inner space or stand higher than it, stand on a floor opening, or
/// whose walls print thinner than the nozzle; warns of post walls that
/// print thin (WarnThin).
MaybeError CheckPosts(const Design& design, const BoxParams& record,
                      double cell, const std::vector<Named<Post>>& posts,
                      const std::vector<Named<Opening>>& openings,
                      std::vector<std::string>& warnings);

/// The posts, each with its screw hole, standing on the inner floor and
/// reaching down into it; absent when there are none.
Solid MakePosts(const std::vector<Post>& posts, const BoxParams& record);

/// The gap between a rectangle about `centre` of the opening's face's
/// frame, `half` its half extent along x and y and its corners rounded by
/// `radius` (a circle where all three are equal), and the nearest copy of
/// `opening`; negative where they overlap.
double GapToOpening(const Opening& opening, Vec2 centre, Vec2 half,
                    double radius);

/// A length as the errors write it.
std::string Figure(double v);

/// The mesh's cell, along the longest side of the record's outer box when
/// it is meshed at `cells`, against which the thinnest features are
/// weighed.
double CellSize(const BoxParams& p, std::int64_t cells);

/// The affine map from a face's frame (x, y, depth out from the inner
/// space's surface) to the closed box's.
Mat4 FaceFrame(const BoxParams& b, Face face);

/// The product of two matrices: a after b.
Mat4 Times(const Mat4& a, const Mat4& b);

/// A label as it is placed: its prism, absent without a label, and the
/// rectangle its text covers in its face's frame, named as errors name it
/// ("wall label (front)").
struct PlacedLabel {
  Solid prism;
  Named<Face> face;
  Box2 extent;
  /// The width of its letters' strokes (StrokeWidth in labels.cpp).
  double stroke = 0;
};

/// The label to cut out of the lid, as the lid is built (not turned
/// over), for the design d's `label`. `p` is the design's KitRecord.
/// Fails as MakeKit says; warns of a label the mesh may lose: one less
/// deep than a cell, or whose letters' strokes are narrower than a cell
/// (their width as twice the letters' area over their outlines' length,
/// which is a stroke's width for a long stroke).
Result<PlacedLabel> LidLabel(const Design& d, const BoxParams& p,
                             std::int64_t cells,
                             std::vector<std::string>& warnings);

/// The label to join to the bottom for the design d's `wall_label`; fails
/// and warns as LidLabel does.
Result<PlacedLabel> WallLabelOf(const Design& d, const BoxParams& p,
                                std::int64_t cells,
                                std::vector<std::string>& warnings);

/// Refuses a label whose text comes closer than one line of `nozzle` to
/// an opening in its face, which would cut it or stand in it.
MaybeError CheckLabelClear(const PlacedLabel& label,
                           const std::vector<Named<Opening>>& openings,
                           double nozzle);

}  // namespace dorvik::objects_internal
