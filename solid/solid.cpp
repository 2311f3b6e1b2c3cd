/*
 * Evaluates a field at one point by recursing through the shared node graph, as deep as the nodes
 * nest. A transform changes the point on the way down; differences, unions and cuts combine values
 * on the way back.
 */
#include "solid/solid.h"

#include <cmath>
#include <variant>

#include "solid/fields.h"
#include "solid/node.h"

namespace dorvik {

double Solid::Distance(const Vec3& p) const {
  using solid_internal::TransformRow;
  return std::visit(
      solid_internal::Overloaded{
          [&](const solid_internal::PointShape auto& n) {
            return PointField(n, p.x, p.y, p.z);
          },
          [&](const solid_internal::TransformNode& n) {
            const Mat4& m = n.inverse;
            // The value comes back unscaled: a unit sphere scaled by 2 gives 1 at (4, 0, 0),
            // sampled at (2, 0, 0), and its slope of 0.5 accounts for that.
            return n.solid.Distance({TransformRow(m[0], p.x, p.y, p.z),
                                     TransformRow(m[1], p.x, p.y, p.z),
                                     TransformRow(m[2], p.x, p.y, p.z)});
          },
          [&](const solid_internal::DifferenceNode& n) {
            // Both operands are present, as Difference makes no node otherwise.
            return solid_internal::DifferenceField(n.a.Distance(p),
                                                   n.b.Distance(p));
          },
          [&](const solid_internal::UnionNode& n) {
            return solid_internal::UnionField(n.a.Distance(p), n.b.Distance(p));
          },
          [&](const solid_internal::CutNode& n) {
            return solid_internal::CutField(n, p.x, p.y, p.z,
                                            n.solid.Distance(p));
          },
          [&](const solid_internal::FieldNode& n) { return n.field(p); },
      },
      node_->shape);
}

// The reference points into the node, so it lasts only while some Solid holds that node.
const Box3& Solid::Bounds() const { return node_->bounds; }

double Solid::Slope() const { return node_->slope; }

double Profile::Distance(const Vec2& p) const {
  return solid_internal::RoundedRectField(node_->shape, p.x, p.y);
}

const Box2& Profile::Bounds() const { return node_->bounds; }

}  // namespace dorvik
