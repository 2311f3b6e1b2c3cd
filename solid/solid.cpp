#include "solid/solid.h"

#include <cmath>
#include <variant>

#include "solid/fields.h"
#include "solid/node.h"

namespace dorvik {

double Solid::Distance(const Vec3& p) const {
  using detail::TransformRow;
  return std::visit(
      detail::Overloaded{
          [&](const detail::PointShape auto& n) {
            return PointField(n, p.x, p.y, p.z);
          },
          [&](const detail::TransformNode& n) {
            const Mat4& m = n.inverse;
            return n.solid.Distance({TransformRow(m[0], p.x, p.y, p.z),
                                     TransformRow(m[1], p.x, p.y, p.z),
                                     TransformRow(m[2], p.x, p.y, p.z)});
          },
          [&](const detail::DifferenceNode& n) {
            return detail::DifferenceField(n.a.Distance(p), n.b.Distance(p));
          },
          [&](const detail::UnionNode& n) {
            return detail::UnionField(n.a.Distance(p), n.b.Distance(p));
          },
          [&](const detail::CutNode& n) {
            return detail::CutField(n, p.x, p.y, p.z, n.solid.Distance(p));
          },
          [&](const detail::FieldNode& n) { return n.field(p); },
      },
      node_->shape);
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
