#include "solid/solid.h"

#include <cmath>
#include <limits>

#include "solid/node.h"

namespace dorvik {
namespace {

// The larger of two numbers, NaN if either is NaN: a field that is not a
// number somewhere stays so through every combination.
inline double Max(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  return a > b ? a : b;
}

// The square root of the sum of the squares, summed in the order given.
// Where the squares underflow (every term below about 1e-135), the terms
// are first scaled up by an exact power of two, so that a tiny shape keeps
// its distances; no term of a sensible size takes that path.
inline double RootOfSquares(double a, double b, double c = 0) {
  const double squares = a * a + b * b + c * c;
  if (squares < 0x1p-900) {
    const double sa = a * 0x1p600;
    const double sb = b * 0x1p600;
    const double sc = c * 0x1p600;
    return std::sqrt(sa * sa + sb * sb + sc * sc) * 0x1p-600;
  }
  return std::sqrt(squares);
}

double RoundedRectDistance(const detail::RoundedRectNode& n, const Vec2& p) {
  const double qx = std::fabs(p.x) - n.core.x;
  const double qy = std::fabs(p.y) - n.core.y;
  double d;
  if (qx > 0 && qy > 0) {
    d = RootOfSquares(qx, qy);
  } else if (std::fabs(p.y) - std::fabs(p.x) > n.core.y - n.core.x) {
    d = qy;
  } else {
    d = qx;
  }
  return d - n.radius;
}

double RoundedBoxDistance(const detail::RoundedBoxNode& n, const Vec3& p) {
  const double q[3] = {std::fabs(p.x) - n.core.x, std::fabs(p.y) - n.core.y,
                       std::fabs(p.z) - n.core.z};
  int positive = 0;
  double last = 0;
  double outside[3] = {0, 0, 0};  // the positive components, others 0
  for (int i = 0; i < 3; ++i) {
    if (q[i] > 0) {
      ++positive;
      last = q[i];
      outside[i] = q[i];
    }
  }
  double d;
  if (positive == 1) {
    d = last;
  } else if (positive > 1) {
    d = RootOfSquares(outside[0], outside[1], outside[2]);
  } else {
    d = Max(Max(q[0], q[1]), q[2]);
  }
  return d - n.radius;
}

double LoftDistance(const detail::LoftNode& n, const Vec3& p) {
  double k = p.z * 0.5 / n.half_height + 0.5;
  if (k < 0) k = 0;
  if (k > 1) k = 1;
  const Vec2 xy{p.x, p.y};
  const double a0 = n.bottom.Distance(xy);
  const double a1 = n.top.Distance(xy);
  const double a = (a1 - a0) * k + a0;
  const double w = std::fabs(p.z) - n.half_height;
  double d;
  if (w > 0) {
    d = a < 0 ? w : RootOfSquares(a, w);
  } else {
    d = a < 0 ? Max(a, w) : a;
  }
  return d - n.radius;
}

double TransformDistance(const detail::TransformNode& n, const Vec3& p) {
  const Mat4& m = n.inverse;
  const Vec3 q{m[0][0] * p.x + m[0][1] * p.y + m[0][2] * p.z + m[0][3],
               m[1][0] * p.x + m[1][1] * p.y + m[1][2] * p.z + m[1][3],
               m[2][0] * p.x + m[2][1] * p.y + m[2][2] * p.z + m[2][3]};
  return n.solid.Distance(q);
}

double CutDistance(const detail::CutNode& n, const Vec3& p) {
  const Vec3 r = p - n.point;
  const Vec3& m = n.direction;
  const double plane = r.x * m.x + r.y * m.y + r.z * m.z;
  return Max(plane, n.solid.Distance(p));
}

double SphereDistance(const detail::SphereNode& n, const Vec3& p) {
  return RootOfSquares(p.x, p.y, p.z) - n.radius;
}

}  // namespace

double Solid::Distance(const Vec3& p) const {
  const auto& shape = node_->shape;
  switch (shape.index()) {
    case 0:
      return RoundedBoxDistance(*std::get_if<0>(&shape), p);
    case 1:
      return LoftDistance(*std::get_if<1>(&shape), p);
    case 2:
      return TransformDistance(*std::get_if<2>(&shape), p);
    case 3: {
      const auto& n = *std::get_if<3>(&shape);
      return Max(n.a.Distance(p), -n.b.Distance(p));
    }
    case 4:
      return CutDistance(*std::get_if<4>(&shape), p);
    case 5:
      return SphereDistance(*std::get_if<5>(&shape), p);
    default:
      return std::get_if<6>(&shape)->field(p);
  }
}

const Box3& Solid::Bounds() const { return node_->bounds; }

double Solid::Slope() const { return node_->slope; }

double Profile::Distance(const Vec2& p) const {
  return RoundedRectDistance(node_->shape, p);
}

const Box2& Profile::Bounds() const { return node_->bounds; }

double MostApart(const Profile& a, const Profile& b) {
  // A rounded rectangle's field moves by no more than its core moves, and
  // by its radius.
  const detail::RoundedRectNode& p = a.node_->shape;
  const detail::RoundedRectNode& q = b.node_->shape;
  const double dx = p.core.x - q.core.x;
  const double dy = p.core.y - q.core.y;
  return std::sqrt(dx * dx + dy * dy) + std::fabs(p.radius - q.radius);
}

}  // namespace dorvik
