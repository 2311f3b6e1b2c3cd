// The glyph shape: flattening the outlines, the grid and tree over the
// segments (solid/glyph_field.h), and the field and its bounds.
#include "solid/glyphs.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "solid/fields.h"
#include "solid/glyph_field.h"
#include "solid/node.h"

namespace dorvik {
namespace solid_internal {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The most pieces one curve is flattened into.
constexpr double kMostPieces = 4096;
// A tree leaf's most segments.
constexpr std::uint32_t kLeafSize = 4;
// The deepest the tree can be: it halves its segments at each level.
constexpr int kMostDepth = 64;

double Length2(double x, double y) { return x * x + y * y; }

// The square of the distance from (x, y) to the segment.
double SegmentDistance2(const GlyphSegment& s, double x, double y) {
  const double px = x - s.ax;
  const double py = y - s.ay;
  double t = (px * s.dx + py * s.dy) * s.inverse_length2;
  t = t < 0 ? 0 : t;
  t = t > 1 ? 1 : t;
  return Length2(px - t * s.dx, py - t * s.dy);
}

// The square of the distance from (x, y) to the box, 0 inside it.
double BoxDistance2(const Box2& b, double x, double y) {
  const double dx = std::max({b.min.x - x, 0.0, x - b.max.x});
  const double dy = std::max({b.min.y - y, 0.0, y - b.max.y});
  return Length2(dx, dy);
}

// The square of the distance between two boxes, 0 where they meet.
double BoxBoxDistance2(const Box2& a, const Box2& b) {
  const double dx = std::max({b.min.x - a.max.x, 0.0, a.min.x - b.max.x});
  const double dy = std::max({b.min.y - a.max.y, 0.0, a.min.y - b.max.y});
  return Length2(dx, dy);
}

Box2 SegmentBox(const GlyphSegment& s) {
  return {{std::min(s.ax, s.bx), std::min(s.ay, s.by)},
          {std::max(s.ax, s.bx), std::max(s.ay, s.by)}};
}

// Whether the segment meets the box: the part of its parameter range
// within each slab of the box, clipped in turn.
bool SegmentMeetsBox(const GlyphSegment& s, const Box2& b) {
  double t0 = 0;
  double t1 = 1;
  const double start[2] = {s.ax, s.ay};
  const double step[2] = {s.dx, s.dy};
  const double lo[2] = {b.min.x, b.min.y};
  const double hi[2] = {b.max.x, b.max.y};
  for (int a = 0; a < 2; ++a) {
    if (step[a] == 0) {
      if (start[a] < lo[a] || start[a] > hi[a]) return false;
      continue;
    }
    double u0 = (lo[a] - start[a]) / step[a];
    double u1 = (hi[a] - start[a]) / step[a];
    if (u0 > u1) std::swap(u0, u1);
    t0 = std::max(t0, u0);
    t1 = std::min(t1, u1);
    if (t0 > t1) return false;
  }
  return true;
}

// The distance between the segment and the box: 0 where they meet, else
// the least from an end of either to the other.
double SegmentBoxDistance(const GlyphSegment& s, const Box2& b) {
  if (SegmentMeetsBox(s, b)) return 0;
  double d2 =
      std::min(BoxDistance2(b, s.ax, s.ay), BoxDistance2(b, s.bx, s.by));
  const Vec2 corners[4] = {
      b.min, {b.max.x, b.min.y}, {b.min.x, b.max.y}, b.max};
  for (const Vec2& c : corners)
    d2 = std::min(d2, SegmentDistance2(s, c.x, c.y));
  return std::sqrt(d2);
}

// Appends the points of a curve after its start, `pieces` of equal
// parameter steps.
template <class F>
void AppendCurve(std::vector<Vec2>& points, double pieces, F at) {
  const auto n = static_cast<int>(pieces);
  for (int k = 1; k <= n; ++k) points.push_back(at(static_cast<double>(k) / n));
}

// The pieces a curve whose second derivative is at most `bend` (in the
// scaled units) needs so that each chord strays from it by at most
// `tolerance`: a chord over a parameter step h strays by at most
// h^2 bend / 8.
double Pieces(double bend, double tolerance) {
  const double n = std::ceil(std::sqrt(bend / (8 * tolerance)));
  return std::clamp(n, 1.0, kMostPieces);
}

Vec2 Scaled(const Vec2& p, double scale) { return {p.x * scale, p.y * scale}; }

// The contour as a closed polyline in the scaled units, without repeated
// points.
std::vector<Vec2> Flatten(const OutlineContour& contour, double scale,
                          double tolerance) {
  std::vector<Vec2> points = {Scaled(contour.start, scale)};
  for (const OutlineSegment& seg : contour.segments) {
    const Vec2 p0 = points.back();
    const Vec2 p3 = Scaled(seg.end, scale);
    switch (seg.kind) {
      case OutlineSegment::Kind::kLine:
        points.push_back(p3);
        break;
      case OutlineSegment::Kind::kQuadratic: {
        const Vec2 c = Scaled(seg.control1, scale);
        // B'' = 2 (p0 - 2 c + p3).
        const double bend = 2 * std::sqrt(Length2(p0.x - 2 * c.x + p3.x,
                                                  p0.y - 2 * c.y + p3.y));
        AppendCurve(points, Pieces(bend, tolerance), [&](double t) {
          const double u = 1 - t;
          return Vec2{u * u * p0.x + 2 * u * t * c.x + t * t * p3.x,
                      u * u * p0.y + 2 * u * t * c.y + t * t * p3.y};
        });
        break;
      }
      case OutlineSegment::Kind::kCubic: {
        const Vec2 c1 = Scaled(seg.control1, scale);
        const Vec2 c2 = Scaled(seg.control2, scale);
        // B'' = 6 ((1 - t) (p0 - 2 c1 + c2) + t (c1 - 2 c2 + p3)).
        const double bend =
            6 * std::max(std::sqrt(Length2(p0.x - 2 * c1.x + c2.x,
                                           p0.y - 2 * c1.y + c2.y)),
                         std::sqrt(Length2(c1.x - 2 * c2.x + p3.x,
                                           c1.y - 2 * c2.y + p3.y)));
        AppendCurve(points, Pieces(bend, tolerance), [&](double t) {
          const double u = 1 - t;
          const double a = u * u * u;
          const double b = 3 * u * u * t;
          const double c = 3 * u * t * t;
          const double d = t * t * t;
          return Vec2{a * p0.x + b * c1.x + c * c2.x + d * p3.x,
                      a * p0.y + b * c1.y + c * c2.y + d * p3.y};
        });
        break;
      }
    }
    // The curve's last point is its end, exactly.
    points.back() = p3;
  }
  points.push_back(points.front());
  std::vector<Vec2> kept;
  for (const Vec2& p : points) {
    if (kept.empty() || p.x != kept.back().x || p.y != kept.back().y) {
      kept.push_back(p);
    }
  }
  return kept;
}

GlyphSegment MakeSegment(const Vec2& a, const Vec2& b) {
  GlyphSegment s{};
  s.ax = a.x;
  s.ay = a.y;
  s.bx = b.x;
  s.by = b.y;
  s.dx = b.x - a.x;
  s.dy = b.y - a.y;
  s.inverse_length2 = 1 / Length2(s.dx, s.dy);
  const bool up = b.y > a.y;
  const Vec2& lower = up ? a : b;
  const Vec2& upper = up ? b : a;
  s.lx = lower.x;
  s.ly = lower.y;
  s.ex = upper.x - lower.x;
  s.ey = upper.y - lower.y;
  s.uy = upper.y;
  s.direction = a.y == b.y ? 0 : (up ? 1 : -1);
  return s;
}

// Makes node `index` of the tree, over segments [first, first + count),
// which it reorders: a leaf, or a node whose two children lie side by
// side.
void BuildTree(GlyphsNode& n, std::uint32_t index, std::uint32_t first,
               std::uint32_t count) {
  Box2 box{{kInfinity, kInfinity}, {-kInfinity, -kInfinity}};
  for (std::uint32_t k = first; k < first + count; ++k) {
    const Box2 b = SegmentBox(n.segments[k]);
    box = {{std::min(box.min.x, b.min.x), std::min(box.min.y, b.min.y)},
           {std::max(box.max.x, b.max.x), std::max(box.max.y, b.max.y)}};
  }
  n.tree[index] = {box, first, count, 0};
  if (count <= kLeafSize) return;
  const bool along_x = box.max.x - box.min.x >= box.max.y - box.min.y;
  const auto begin = n.segments.begin() + first;
  const std::uint32_t half = count / 2;
  std::nth_element(begin, begin + half, begin + count,
                   [&](const GlyphSegment& a, const GlyphSegment& b) {
                     return along_x ? a.ax + a.bx < b.ax + b.bx
                                    : a.ay + a.by < b.ay + b.by;
                   });
  const auto left = static_cast<std::uint32_t>(n.tree.size());
  n.tree.resize(n.tree.size() + 2);
  n.tree[index].count = 0;
  n.tree[index].left = left;
  BuildTree(n, left, first, half);
  BuildTree(n, left + 1, first + half, count - half);
}

// The square of the distance from (x, y) to the nearest segment.
double NearestDistance2(const GlyphsNode& n, double x, double y) {
  double best = kInfinity;
  std::uint32_t stack[kMostDepth * 2];
  int top = 0;
  stack[top++] = 0;
  while (top > 0) {
    const GlyphTreeNode& node = n.tree[stack[--top]];
    if (BoxDistance2(node.box, x, y) >= best) continue;
    if (node.count > 0) {
      for (std::uint32_t k = node.first; k < node.first + node.count; ++k) {
        best = std::min(best, SegmentDistance2(n.segments[k], x, y));
      }
      continue;
    }
    // The nearer child last, so that it is taken first.
    const double a = BoxDistance2(n.tree[node.left].box, x, y);
    const double b = BoxDistance2(n.tree[node.left + 1].box, x, y);
    const std::uint32_t near = a <= b ? node.left : node.left + 1;
    stack[top++] = near == node.left ? node.left + 1 : node.left;
    stack[top++] = near;
  }
  return best;
}

// Appends the segments whose boxes lie within `radius` of the box.
void SegmentsNear(const GlyphsNode& n, const Box2& box, double radius,
                  std::vector<std::uint32_t>& out) {
  const double r2 = radius * radius;
  std::uint32_t stack[kMostDepth * 2];
  int top = 0;
  stack[top++] = 0;
  while (top > 0) {
    const GlyphTreeNode& node = n.tree[stack[--top]];
    if (BoxBoxDistance2(node.box, box) > r2) continue;
    if (node.count > 0) {
      for (std::uint32_t k = node.first; k < node.first + node.count; ++k) {
        out.push_back(k);
      }
      continue;
    }
    stack[top++] = node.left;
    stack[top++] = node.left + 1;
  }
}

// Fills the grid over the segments with cells `cell` wide, within
// `margin` of the segments' box; `apart` as the other BuildGrid says.
void BuildGrid(const GlyphsNode& n, GlyphGrid& g, double cell, double margin,
               double apart) {
  const Box2& b = n.bounds;
  g.cell = cell;
  g.inverse_cell = 1 / cell;
  g.x0 = b.min.x - margin;
  g.y0 = b.min.y - margin;
  g.nx = static_cast<std::int64_t>(
      std::ceil((b.max.x - b.min.x + 2 * margin) / cell));
  g.ny = static_cast<std::int64_t>(
      std::ceil((b.max.y - b.min.y + 2 * margin) / cell));
  const std::size_t count = static_cast<std::size_t>(g.nx * g.ny);
  g.cell_first.assign(count + 1, 0);
  g.cell_counted.assign(count, 0);
  g.step_first.assign(count + 1, 0);
  g.base.assign(count, 0);
  std::vector<std::uint32_t> near;
  std::vector<std::uint32_t> kept;
  std::vector<std::uint32_t> only_near;
  std::vector<std::uint32_t> band;
  std::vector<std::pair<double, std::int32_t>> steps;
  std::vector<std::int32_t> row_base(static_cast<std::size_t>(g.nx));
  std::vector<std::vector<std::pair<double, std::int32_t>>> row_steps(
      static_cast<std::size_t>(g.nx));
  for (std::int64_t j = 0; j < g.ny; ++j) {
    const double y_lo = g.y0 + static_cast<double>(j) * cell - apart;
    const double y_hi = g.y0 + static_cast<double>(j + 1) * cell + apart;
    // The segments that may count for a point of the row.
    band.clear();
    for (std::uint32_t k = 0; k < n.segments.size(); ++k) {
      const GlyphSegment& s = n.segments[k];
      if (s.direction != 0 && s.ly <= y_hi && s.uy > y_lo) band.push_back(k);
    }
    for (std::int64_t i = 0; i < g.nx; ++i) {
      const std::size_t c = static_cast<std::size_t>(j * g.nx + i);
      const Box2 box{{g.x0 + static_cast<double>(i) * cell, y_lo + apart},
                     {g.x0 + static_cast<double>(i + 1) * cell, y_hi - apart}};
      const Box2 wide{{box.min.x - apart, y_lo}, {box.max.x + apart, y_hi}};
      const double cx = (box.min.x + box.max.x) * 0.5;
      const double cy = (box.min.y + box.max.y) * 0.5;
      // A distance from the centre to a segment, at least the nearest's:
      // to the nearest of the last cell's list, which is mostly this
      // cell's nearest too, or, at a row's start, found in the tree.
      double nearest2 = kInfinity;
      if (i == 0) {
        nearest2 = NearestDistance2(n, cx, cy);
      } else {
        for (const std::uint32_t k : kept) {
          nearest2 =
              std::min(nearest2, SegmentDistance2(n.segments[k], cx, cy));
        }
      }
      const double half_diagonal = cell * 0.7072;
      const double reach = std::sqrt(nearest2) + half_diagonal + apart;
      near.clear();
      SegmentsNear(n, box, std::max(reach, 2 * apart), near);
      std::sort(near.begin(), near.end());
      // Those that count first, then those only near.
      kept.clear();
      only_near.clear();
      for (const std::uint32_t k : near) {
        const GlyphSegment& s = n.segments[k];
        const Box2 sb = SegmentBox(s);
        const bool meets = s.direction != 0 && sb.min.x <= wide.max.x &&
                           sb.max.x >= wide.min.x && sb.min.y <= wide.max.y &&
                           sb.max.y >= wide.min.y;
        if (meets) {
          kept.push_back(k);
          continue;
        }
        // The distance to the box is within half the diagonal of that to
        // the centre: the exact one is needed only between.
        const double from_centre = std::sqrt(SegmentDistance2(s, cx, cy));
        if (from_centre - half_diagonal > reach) continue;
        if (from_centre <= reach || SegmentBoxDistance(s, box) <= reach) {
          only_near.push_back(k);
        }
      }
      g.cell_segments.insert(g.cell_segments.end(), kept.begin(), kept.end());
      g.cell_counted[c] = static_cast<std::uint32_t>(g.cell_segments.size());
      g.cell_segments.insert(g.cell_segments.end(), only_near.begin(),
                             only_near.end());
      kept.insert(kept.end(), only_near.begin(), only_near.end());
      g.cell_first[c + 1] = static_cast<std::uint32_t>(g.cell_segments.size());
    }

    // The segments wholly right of each cell, from the row's right end
    // leftward, each counting its direction from its lower end's y up to,
    // not including, its upper end's: a start for those that begin below
    // the row, and steps, kept in order of y, for the others.
    std::sort(band.begin(), band.end(), [&](std::uint32_t a, std::uint32_t b) {
      return SegmentBox(n.segments[a]).min.x > SegmentBox(n.segments[b]).min.x;
    });
    steps.clear();
    std::int32_t base = 0;
    std::size_t taken = 0;
    for (std::int64_t i = g.nx; i-- > 0;) {
      const double right = g.x0 + static_cast<double>(i + 1) * cell + apart;
      for (; taken < band.size(); ++taken) {
        const GlyphSegment& s = n.segments[band[taken]];
        if (SegmentBox(s).min.x <= right) break;
        const auto d = static_cast<std::int32_t>(s.direction);
        const auto add = [&](double y, std::int32_t step) {
          const std::pair<double, std::int32_t> e{y, step};
          steps.insert(std::upper_bound(steps.begin(), steps.end(), e), e);
        };
        if (s.ly <= y_lo) {
          base += d;
        } else {
          add(s.ly, d);
        }
        if (s.uy <= y_hi) add(s.uy, -d);
      }
      row_base[static_cast<std::size_t>(i)] = base;
      row_steps[static_cast<std::size_t>(i)] = steps;
    }
    for (std::int64_t i = 0; i < g.nx; ++i) {
      const std::size_t c = static_cast<std::size_t>(j * g.nx + i);
      g.base[c] = row_base[static_cast<std::size_t>(i)];
      std::int32_t sum = 0;
      for (const auto& [y, d] : row_steps[static_cast<std::size_t>(i)]) {
        sum += d;
        g.step_y.push_back(y);
        g.step_sum.push_back(sum);
      }
      g.step_first[c + 1] = static_cast<std::uint32_t>(g.step_y.size());
    }
  }
}

// The grid: about two cells a segment over the segments' box, within a
// margin of half its smaller side and a twentieth of its larger one, and
// no more than a million cells.
void BuildGrid(GlyphsNode& n) {
  const Box2& b = n.bounds;
  const double width = b.max.x - b.min.x;
  const double height = b.max.y - b.min.y;
  const double extent = std::max(width, height);
  const double segments = static_cast<double>(n.segments.size());
  double cell = std::sqrt(std::max(width * height, extent * extent * 1e-4) /
                          (2 * segments));
  cell = std::max(cell, extent / 1024);
  const double margin =
      0.5 * std::min(width, height) + 0.05 * extent + 2 * cell;
  for (;;) {
    const double cells = std::ceil((width + 2 * margin) / cell) *
                         std::ceil((height + 2 * margin) / cell);
    if (cells <= 1 << 20) break;
    cell *= 1.25;
  }
  // Far more than the rounding of a point's cell or of a distance, far
  // less than anything a mesh could show.
  const double magnitude =
      std::max({std::fabs(b.min.x), std::fabs(b.max.x), std::fabs(b.min.y),
                std::fabs(b.max.y), extent}) +
      margin + cell;
  const double apart = magnitude * 1e-9;
  n.slack = apart;
  BuildGrid(n, n.grid, cell, margin, apart);
}

}  // namespace

namespace {

// The cell of the grid that holds (x, y), if one does.
bool CellOf(const GlyphGrid& g, double x, double y, std::size_t& c) {
  const double fx = (x - g.x0) * g.inverse_cell;
  const double fy = (y - g.y0) * g.inverse_cell;
  const bool within = fx >= 0 && fy >= 0 && fx < static_cast<double>(g.nx) &&
                      fy < static_cast<double>(g.ny);
  if (within) {
    c = static_cast<std::size_t>(fy) * static_cast<std::size_t>(g.nx) +
        static_cast<std::size_t>(fx);
  }
  return within;
}

// The field at (x, y) from the lists of the grid's cell c.
double FromCell(const GlyphsNode& n, const GlyphGrid& g, std::size_t c,
                double x, double y) {
  double best = kInfinity;
  double winding = g.base[c];
  const std::uint32_t* const list = g.cell_segments.data();
  const std::uint32_t counted = g.cell_counted[c];
  for (std::uint32_t k = g.cell_first[c]; k < counted; ++k) {
    const GlyphSegment& s = n.segments[list[k]];
    best = std::min(best, SegmentDistance2(s, x, y));
    const bool crosses = s.ly <= y && y < s.uy && TestsLeft(s, x, y);
    winding += crosses ? s.direction : 0.0;
  }
  for (std::uint32_t k = counted; k < g.cell_first[c + 1]; ++k) {
    best = std::min(best, SegmentDistance2(n.segments[list[k]], x, y));
  }
  const double* const ys = g.step_y.data();
  const double* const first = ys + g.step_first[c];
  const double* const last = ys + g.step_first[c + 1];
  const double* const past = std::upper_bound(first, last, y);
  if (past != first) {
    winding += g.step_sum[static_cast<std::size_t>(past - ys) - 1];
  }
  const double d = std::sqrt(best);
  return winding != 0 ? -d : d;
}

}  // namespace

double GlyphDistance(const GlyphsNode& n, double x, double y) {
  if (std::isnan(x) || std::isnan(y)) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  std::size_t c = 0;
  if (CellOf(n.grid, x, y, c)) return FromCell(n, n.grid, c, x, y);
  // Outside every contour.
  if (std::isinf(x) || std::isinf(y)) return kInfinity;
  return std::sqrt(NearestDistance2(n, x, y));
}

Interval GlyphBounds(const GlyphsNode& n, const Interval& x,
                     const Interval& y) {
  if (x.nan || y.nan || !std::isfinite(x.lo) || !std::isfinite(x.hi) ||
      !std::isfinite(y.lo) || !std::isfinite(y.hi)) {
    return Interval::Anything();
  }
  // The field moves by at most the distance moved: from its value at the
  // box's centre by at most half the diagonal; and a box apart from the
  // segments' box is outside, at least as far as the boxes are apart.
  const double cx = x.lo * 0.5 + x.hi * 0.5;
  const double cy = y.lo * 0.5 + y.hi * 0.5;
  const double rx = std::max(x.hi - cx, cx - x.lo);
  const double ry = std::max(y.hi - cy, cy - y.lo);
  const double r = std::sqrt(Length2(rx, ry));
  const double f = GlyphDistance(n, cx, cy);
  const double slack =
      n.slack + (std::fabs(cx) + std::fabs(cy) + r + std::fabs(f)) * 1e-12;
  const Box2 box{{x.lo, y.lo}, {x.hi, y.hi}};
  const double apart = std::sqrt(BoxBoxDistance2(box, n.bounds));
  const double least = apart > 0 ? std::max(f - r, apart) : f - r;
  return {least - slack, f + r + slack, false};
}

}  // namespace solid_internal

double Glyphs::Distance(const Vec2& p) const {
  return solid_internal::GlyphDistance(*node_, p.x, p.y);
}

const Box2& Glyphs::Bounds() const { return node_->bounds; }

const std::vector<std::vector<Vec2>>& Glyphs::Polylines() const {
  return node_->polylines;
}

namespace {

// The contours flattened, with their box, or the error MakeGlyphs gives.
struct Flattened {
  std::vector<std::vector<Vec2>> polylines;
  Box2 box;
};

Result<Flattened> FlattenAll(const Outlines& outlines, double scale,
                             double tolerance) {
  if (!(std::isfinite(scale) && scale > 0)) {
    return {{}, Error("glyphs: scale not above 0")};
  }
  if (!(std::isfinite(tolerance) && tolerance > 0)) {
    return {{}, Error("glyphs: tolerance not above 0")};
  }
  const Error not_finite("glyphs: a coordinate is not finite");
  for (const OutlineContour& contour : outlines.contours) {
    bool finite =
        std::isfinite(contour.start.x) && std::isfinite(contour.start.y);
    for (const OutlineSegment& seg : contour.segments) {
      for (const Vec2& p : {seg.control1, seg.control2, seg.end}) {
        finite = finite && std::isfinite(p.x) && std::isfinite(p.y);
      }
    }
    if (!finite) return {{}, not_finite};
  }
  Flattened f;
  f.box = {{solid_internal::kInfinity, solid_internal::kInfinity},
           {-solid_internal::kInfinity, -solid_internal::kInfinity}};
  bool any = false;
  for (const OutlineContour& contour : outlines.contours) {
    std::vector<Vec2> points =
        solid_internal::Flatten(contour, scale, tolerance);
    for (const Vec2& p : points) {
      if (!std::isfinite(p.x) || !std::isfinite(p.y)) return {{}, not_finite};
      f.box = {{std::min(f.box.min.x, p.x), std::min(f.box.min.y, p.y)},
               {std::max(f.box.max.x, p.x), std::max(f.box.max.y, p.y)}};
    }
    if (points.size() > 1) {
      any = true;
      f.polylines.push_back(std::move(points));
    }
  }
  if (!any) return {{}, Error("glyphs: no outline")};
  // Distances across the box are squared: where that overflows, no
  // distance could be measured, and the grid could not be sized.
  if (!std::isfinite(solid_internal::Length2(f.box.max.x - f.box.min.x,
                                             f.box.max.y - f.box.min.y))) {
    return {{}, Error("glyphs: too large to measure")};
  }
  return {std::move(f), std::nullopt};
}

}  // namespace

Result<Box2> OutlineBounds(const Outlines& outlines, double scale,
                           double tolerance) {
  const Result<Flattened> f = FlattenAll(outlines, scale, tolerance);
  if (!f.ok()) return {{}, f.error};
  return {f.value.box, std::nullopt};
}

Result<Glyphs> MakeGlyphs(const Outlines& outlines, double scale,
                          double tolerance) {
  using solid_internal::GlyphSegment;
  Result<Flattened> f = FlattenAll(outlines, scale, tolerance);
  if (!f.ok()) return {Glyphs(), f.error};
  auto node = std::make_shared<solid_internal::GlyphsNode>();
  for (const std::vector<Vec2>& points : f.value.polylines) {
    for (std::size_t k = 1; k < points.size(); ++k) {
      const GlyphSegment s =
          solid_internal::MakeSegment(points[k - 1], points[k]);
      if (std::isfinite(s.inverse_length2)) node->segments.push_back(s);
    }
  }
  if (node->segments.empty()) return {Glyphs(), Error("glyphs: no outline")};
  node->polylines = std::move(f.value.polylines);
  node->bounds = f.value.box;
  node->tree.resize(1);
  solid_internal::BuildTree(*node, 0, 0,
                            static_cast<std::uint32_t>(node->segments.size()));
  solid_internal::BuildGrid(*node);
  return {Glyphs(std::move(node)), std::nullopt};
}

Solid Extrude(const Glyphs& glyphs, double height) {
  const Box2& b = glyphs.Bounds();
  const double h = height * 0.5;
  return solid_internal::MakeSolid(
      {solid_internal::ExtrudeNode{glyphs.node_, h},
       Box3{{b.min.x, b.min.y, -h}, {b.max.x, b.max.y, h}}});
}

}  // namespace dorvik
