#include "solid/solid.h"

#include <cmath>

#include "solid/fields.h"
#include "solid/node.h"

namespace dorvik {

double Solid::Distance(const Vec3& p) const {
  const auto& shape = node_->shape;
  switch (shape.index()) {
    case 0:
      return detail::RoundedBoxField(*std::get_if<0>(&shape), p.x, p.y, p.z);
    case 1: {
      const auto& n = *std::get_if<1>(&shape);
      const Vec2 xy{p.x, p.y};
      return detail::LoftField(n, p.z, n.bottom.Distance(xy),
                               n.top.Distance(xy));
    }
    case 2: {
      const auto& n = *std::get_if<2>(&shape);
      const Mat4& m = n.inverse;
      return n.solid.Distance({detail::TransformRow(m[0], p.x, p.y, p.z),
                               detail::TransformRow(m[1], p.x, p.y, p.z),
                               detail::TransformRow(m[2], p.x, p.y, p.z)});
    }
    case 3: {
      const auto& n = *std::get_if<3>(&shape);
      return detail::DifferenceField(n.a.Distance(p), n.b.Distance(p));
    }
    case 4: {
      const auto& n = *std::get_if<4>(&shape);
      return detail::CutField(n, p.x, p.y, p.z, n.solid.Distance(p));
    }
    case 5:
      return detail::SphereField(*std::get_if<5>(&shape), p.x, p.y, p.z);
    case 6:
      return std::get_if<6>(&shape)->field(p);
    default: {
      const auto& n = *std::get_if<7>(&shape);
      return detail::UnionField(n.a.Distance(p), n.b.Distance(p));
    }
  }
}

const Box3& Solid::Bounds() const { return node_->bounds; }

double Solid::Slope() const { return node_->slope; }

double Profile::Distance(const Vec2& p) const {
  return detail::RoundedRectField(node_->shape, p.x, p.y);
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
