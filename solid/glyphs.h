// Text as a shape: the outlines of glyphs, closed contours of lines and
// quadratic and cubic curves in a font's units, flattened into segments and
// filled by the nonzero winding rule, as a 2D signed distance field; and
// that field extruded into a solid, to cut into a part or stand out of it.
//
// The outlines are plain numbers, so any front end that reads a font can
// hand them over; the kernel reads no font itself.
#pragma once

#include <memory>
#include <vector>

#include "solid/error.h"
#include "solid/solid.h"
#include "solid/vec3.h"

namespace dorvik {

namespace solid_internal {
struct GlyphsNode;
}  // namespace solid_internal

/// One piece of a contour, from where the one before ended (or the
/// contour's start) to `end`: a line, a quadratic curve with the control
/// point `control1`, or a cubic one with `control1` and `control2`.
struct OutlineSegment {
  enum class Kind { kLine, kQuadratic, kCubic };
  Kind kind = Kind::kLine;
  Vec2 control1;
  Vec2 control2;
  Vec2 end;
};

/// A closed contour: from `start` through its segments, and back to
/// `start` by a line where the last segment ends elsewhere.
struct OutlineContour {
  Vec2 start;
  std::vector<OutlineSegment> segments;
};

/// The contours of a line of text, in the font's units, y up.
struct Outlines {
  std::vector<OutlineContour> contours;
};

/// A 2D signed distance field: the distance to the flattened contours,
/// negative where their winding number is other than 0. A
/// default-constructed Glyphs is absent. Evaluating it allocates nothing,
/// and it may be evaluated from many threads at once.
class Glyphs {
 public:
  /// An absent shape.
  Glyphs() = default;

  /// True unless the shape is absent.
  explicit operator bool() const { return node_ != nullptr; }

  /// The field at (x, y). The shape must be present.
  double Distance(const Vec2& p) const;

  /// The bounding rectangle of the segments. The shape must be present.
  const Box2& Bounds() const;

  /// The flattened contours, each a closed polyline whose last point is
  /// its first. The shape must be present.
  const std::vector<std::vector<Vec2>>& Polylines() const;

 private:
  explicit Glyphs(std::shared_ptr<const solid_internal::GlyphsNode> node)
      : node_(std::move(node)) {}

  friend Result<Glyphs> MakeGlyphs(const Outlines& outlines, double scale,
                                   double tolerance);
  friend Solid Extrude(const Glyphs& glyphs, double height);
  std::shared_ptr<const solid_internal::GlyphsNode> node_;
};

/// The shape of `outlines` scaled by `scale` (units of length per font
/// unit), each curve flattened into segments whose points lie on it and
/// which stray from it by at most `tolerance`. Fails on a scale or a
/// tolerance that is not a finite number above 0, on a coordinate that is
/// not finite, and on outlines with no segment of any length.
Result<Glyphs> MakeGlyphs(const Outlines& outlines, double scale,
                          double tolerance);

/// The bounding rectangle of the shape MakeGlyphs makes of the same
/// arguments, without making it; fails as MakeGlyphs does.
Result<Box2> OutlineBounds(const Outlines& outlines, double scale,
                           double tolerance);

/// The shape standing `height` high, from z = -height/2 to +height/2: the
/// exact distance to the prism over the shape. `glyphs` must be present
/// and `height` above 0.
Solid Extrude(const Glyphs& glyphs, double height);

}  // namespace dorvik
