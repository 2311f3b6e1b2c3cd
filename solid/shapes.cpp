// The shape functions: each checks its arguments, derives what its field
// needs once, and wraps the result in a new immutable node.
#include <cmath>
#include <memory>
#include <span>

#include "solid/node.h"
#include "solid/solid.h"

namespace dorvik {
namespace {

inline double Min(double a, double b) { return a < b ? a : b; }
inline double Max(double a, double b) { return a > b ? a : b; }

// The most the fields of two rounded rectangles differ anywhere, at most:
// a rounded rectangle's field moves by no more than its core moves, and by
// its radius.
double MostApart(const solid_internal::RoundedRectNode& p,
                 const solid_internal::RoundedRectNode& q) {
  const double dx = p.core.x - q.core.x;
  const double dy = p.core.y - q.core.y;
  return std::sqrt(dx * dx + dy * dy) + std::fabs(p.radius - q.radius);
}

// The determinant of the 3x3 minor of m that leaves out row r and column c.
double Minor(const Mat4& m, int r, int c) {
  double a[3][3];
  for (int i = 0, ii = 0; i < 4; ++i) {
    if (i == r) continue;
    for (int j = 0, jj = 0; j < 4; ++j) {
      if (j == c) continue;
      a[ii][jj++] = m[i][j];
    }
    ++ii;
  }
  return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
         a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
         a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
}

// The inverse as the adjugate times the reciprocal of the determinant. A
// singular matrix is not refused: its inverse holds infinities or NaNs.
Mat4 Inverse(const Mat4& m) {
  double cofactor[4][4];
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      const double minor = Minor(m, i, j);
      cofactor[i][j] = (i + j) % 2 == 0 ? minor : -minor;
    }
  }
  const double det = m[0][0] * cofactor[0][0] + m[0][1] * cofactor[0][1] +
                     m[0][2] * cofactor[0][2] + m[0][3] * cofactor[0][3];
  const double r = 1 / det;
  Mat4 n{};
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      n[i][j] = cofactor[j][i] * r;
    }
  }
  return n;
}

}  // namespace

namespace solid_internal {

Solid MakeSolid(SolidNode node) {
  return Solid(std::make_shared<const SolidNode>(std::move(node)));
}

Profile MakeProfile(const ProfileNode& node) {
  return Profile(std::make_shared<const ProfileNode>(node));
}

}  // namespace solid_internal

Mat4 TranslationMatrix(const Vec3& t) {
  return {{{1, 0, 0, t.x}, {0, 1, 0, t.y}, {0, 0, 1, t.z}, {0, 0, 0, 1}}};
}

Mat4 ScaleMatrix(const Vec3& s) {
  return {{{s.x, 0, 0, 0}, {0, s.y, 0, 0}, {0, 0, s.z, 0}, {0, 0, 0, 1}}};
}

Result<Solid> RoundedBox(const Vec3& size, double radius) {
  if (size.x <= 0 || size.y <= 0 || size.z <= 0) {
    return {Solid(), Error("RoundedBox: size <= 0")};
  }
  if (radius < 0) {
    return {Solid(), Error("RoundedBox: round < 0")};
  }
  const Vec3 h{size.x * 0.5, size.y * 0.5, size.z * 0.5};
  const Vec3 core{h.x - radius, h.y - radius, h.z - radius};
  return {
      solid_internal::MakeSolid({solid_internal::RoundedBoxNode{core, radius},
                                 Box3{{-h.x, -h.y, -h.z}, h}}),
      std::nullopt};
}

Profile RoundedRect(double width, double depth, double radius) {
  const Vec2 h{width * 0.5, depth * 0.5};
  const Vec2 core{h.x - radius, h.y - radius};
  return solid_internal::MakeProfile({{core, radius}, Box2{{-h.x, -h.y}, h}});
}

Result<Solid> Loft(const Profile& bottom, const Profile& top, double height,
                   double radius) {
  if (!bottom) return {Solid(), Error("Loft: no bottom profile")};
  if (!top) return {Solid(), Error("Loft: no top profile")};
  if (height <= 0) return {Solid(), Error("height <= 0")};
  if (radius < 0) return {Solid(), Error("round < 0")};
  if (2 * radius > height) return {Solid(), Error("height < 2 * round")};

  const double h = height * 0.5 - radius;
  const Box2& b = bottom.Bounds();
  const Box2& t = top.Bounds();
  const Box3 bounds{{Min(b.min.x, t.min.x) - radius,
                     Min(b.min.y, t.min.y) - radius, -h - radius},
                    {Max(b.max.x, t.max.x) + radius,
                     Max(b.max.y, t.max.y) + radius, h + radius}};
  // Along the height the blend moves from one profile to the other at
  // apart / (2 h) per unit; together with the profiles' own slope of 1 that
  // bounds the field's slope by the root of the largest eigenvalue of
  // [[1, g], [g, 1 + g^2]].
  const double g = MostApart(bottom.node_->shape, top.node_->shape) * 0.5 / h;
  const double slope =
      std::sqrt(1 + g * g * 0.5 + g * std::sqrt(1 + g * g * 0.25));
  return {solid_internal::MakeSolid(
              {solid_internal::LoftNode{bottom, top, bottom.node_->shape,
                                        top.node_->shape, h, radius},
               bounds, slope}),
          std::nullopt};
}

Solid Transform(const Solid& solid, const Mat4& m) {
  const Box3& box = solid.Bounds();
  const double lo[3] = {box.min.x, box.min.y, box.min.z};
  const double hi[3] = {box.max.x, box.max.y, box.max.z};
  double out_lo[3];
  double out_hi[3];
  for (int i = 0; i < 3; ++i) {
    double sum_lo = 0;
    double sum_hi = 0;
    for (int j = 0; j < 3; ++j) {
      const double a = m[i][j] * lo[j];
      const double b = m[i][j] * hi[j];
      sum_lo = j == 0 ? Min(a, b) : sum_lo + Min(a, b);
      sum_hi = j == 0 ? Max(a, b) : sum_hi + Max(a, b);
    }
    out_lo[i] = sum_lo + m[i][3];
    out_hi[i] = sum_hi + m[i][3];
  }
  const Box3 bounds{{out_lo[0], out_lo[1], out_lo[2]},
                    {out_hi[0], out_hi[1], out_hi[2]}};
  // The field samples the solid at the inverse's image of a point, which
  // moves by at most sqrt(|N|_1 |N|_inf) per unit (the norms of the
  // inverse's 3x3 part by columns and by rows).
  const Mat4 inverse = Inverse(m);
  double by_rows = 0;
  double by_columns = 0;
  for (int i = 0; i < 3; ++i) {
    by_rows = Max(by_rows, std::fabs(inverse[i][0]) + std::fabs(inverse[i][1]) +
                               std::fabs(inverse[i][2]));
    by_columns =
        Max(by_columns, std::fabs(inverse[0][i]) + std::fabs(inverse[1][i]) +
                            std::fabs(inverse[2][i]));
  }
  const double slope = solid.Slope() * std::sqrt(by_rows * by_columns);
  return solid_internal::MakeSolid(
      {solid_internal::TransformNode{solid, inverse}, bounds, slope});
}

Solid Difference(const Solid& a, const Solid& b) {
  if (!b) return a;
  if (!a) return Solid();
  return solid_internal::MakeSolid({solid_internal::DifferenceNode{a, b},
                                    a.Bounds(), Max(a.Slope(), b.Slope())});
}

Solid Union(const Solid& a, const Solid& b) {
  if (!b) return a;
  if (!a) return b;
  const Box3& p = a.Bounds();
  const Box3& q = b.Bounds();
  const Box3 bounds{
      {Min(p.min.x, q.min.x), Min(p.min.y, q.min.y), Min(p.min.z, q.min.z)},
      {Max(p.max.x, q.max.x), Max(p.max.y, q.max.y), Max(p.max.z, q.max.z)}};
  return solid_internal::MakeSolid(
      {solid_internal::UnionNode{a, b}, bounds, Max(a.Slope(), b.Slope())});
}

Solid UnionOf(std::span<const Solid> solids) {
  if (solids.empty()) return Solid();
  if (solids.size() == 1) return solids.front();
  const std::size_t half = solids.size() / 2;
  return Union(UnionOf(solids.first(half)), UnionOf(solids.subspan(half)));
}

Solid Cut(const Solid& solid, const Vec3& point, const Vec3& normal) {
  const double length = std::sqrt(normal.x * normal.x + normal.y * normal.y +
                                  normal.z * normal.z);
  const Vec3 direction{-(normal.x / length), -(normal.y / length),
                       -(normal.z / length)};
  return solid_internal::MakeSolid(
      {solid_internal::CutNode{solid, point, direction}, solid.Bounds(),
       Max(1.0, solid.Slope())});
}

Solid Sphere(double radius) {
  return solid_internal::MakeSolid(
      {solid_internal::SphereNode{radius},
       Box3{{-radius, -radius, -radius}, {radius, radius, radius}}});
}

Solid FieldSolid(const Box3& bounds, std::function<double(const Vec3&)> field,
                 double slope) {
  return solid_internal::MakeSolid(
      {solid_internal::FieldNode{std::move(field)}, bounds, slope});
}

}  // namespace dorvik
