// The nodes of the shape graph. Each node holds the parameters of one shape,
// everything it derives from them once (boxes, inverse matrices), and the
// solids or profiles it is built on.
#pragma once

#include <functional>
#include <memory>
#include <variant>

#include "solid/solid.h"

namespace dorvik::solid_internal {

struct RoundedBoxNode {
  Vec3 core;  // half-size less the radius, per axis
  double radius;
};

struct RoundedRectNode {
  Vec2 core;  // half-size less the radius, per axis
  double radius;
};

struct LoftNode {
  Profile bottom;
  Profile top;
  RoundedRectNode bottom_shape;  // the profiles' own, held here too
  RoundedRectNode top_shape;
  double half_height;  // height/2 less the radius
  double radius;
};

struct TransformNode {
  Solid solid;
  Mat4 inverse;
};

struct DifferenceNode {
  Solid a;
  Solid b;
};

struct UnionNode {
  Solid a;
  Solid b;
};

struct CutNode {
  Solid solid;
  Vec3 point;
  Vec3 direction;  // the normal, made unit and negated
};

struct SphereNode {
  double radius;
};

struct GlyphsNode;  // solid/glyph_field.h

// A glyph shape standing from z = -half_height to +half_height.
struct ExtrudeNode {
  std::shared_ptr<const GlyphsNode> glyphs;
  double half_height;
};

struct FieldNode {
  std::function<double(const Vec3&)> field;
};

/// Every shape. A shape is added here, with its node above and its
/// function in solid.h; a shape whose field is a formula of the point
/// alone needs only its PointField (solid/fields.h) more, and the others
/// a case in each std::visit over the shapes, which do not compile
/// without it.
using Shape =
    std::variant<RoundedBoxNode, LoftNode, TransformNode, DifferenceNode,
                 CutNode, SphereNode, FieldNode, UnionNode, ExtrudeNode>;

/// The visitor made of the lambdas given.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

struct SolidNode {
  Shape shape;
  Box3 bounds;
  // How fast the field may change per unit of distance (see Solid::Slope).
  double slope = 1;
};

struct ProfileNode {
  RoundedRectNode shape;
  Box2 bounds;
};

}  // namespace dorvik::solid_internal
