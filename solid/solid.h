// Signed distance fields in 3D (Solid) and 2D (Profile), and the shapes
// that make them.
//
// A Solid is a small value that refers to an immutable node of a shared
// graph: copying a Solid copies a reference, never the shape, and a finished
// solid may be evaluated from many threads at once without locks. Bounding
// boxes, and the inverse matrix of a transform, are computed once when a
// shape is made; evaluating a field allocates nothing.
#pragma once

#include <functional>
#include <memory>
#include <span>

#include "solid/error.h"
#include "solid/vec3.h"

namespace dorvik {

class Solid;
class Profile;

namespace solid_internal {
struct SolidNode;
struct ProfileNode;
class FieldProgram;

// Only the library makes nodes: the shape functions wrap each new one with
// these (solid/shapes.cpp), and nothing else can.
Solid MakeSolid(SolidNode node);
Profile MakeProfile(const ProfileNode& node);
}  // namespace solid_internal

/// A signed distance field in 3D: negative inside, zero on the surface,
/// positive outside, with an axis-aligned box that encloses the solid.
/// A default-constructed Solid is absent: it has no field and no box.
class Solid {
 public:
  /// An absent solid.
  Solid() = default;

  /// True unless the solid is absent.
  explicit operator bool() const { return node_ != nullptr; }

  /// The field at p. The solid must be present.
  double Distance(const Vec3& p) const;

  /// The bounding box. The solid must be present.
  const Box3& Bounds() const;

  /// A bound on how fast the field changes with distance: 1 for a true
  /// distance field, more where a transform or the blend of a loft makes it
  /// steeper. A mesher may skip what lies nearer than distance over slope
  /// to a point, and no more. The solid must be present.
  double Slope() const;

 private:
  explicit Solid(std::shared_ptr<const solid_internal::SolidNode> node)
      : node_(std::move(node)) {}

  friend Solid solid_internal::MakeSolid(solid_internal::SolidNode node);
  friend class solid_internal::FieldProgram;
  std::shared_ptr<const solid_internal::SolidNode> node_;
};

/// A signed distance field in 2D, with a bounding rectangle.
/// A default-constructed Profile is absent.
class Profile {
 public:
  /// An absent profile.
  Profile() = default;

  /// True unless the profile is absent.
  explicit operator bool() const { return node_ != nullptr; }

  /// The field at (x, y). The profile must be present.
  double Distance(const Vec2& p) const;

  /// The bounding rectangle. The profile must be present.
  const Box2& Bounds() const;

 private:
  explicit Profile(std::shared_ptr<const solid_internal::ProfileNode> node)
      : node_(std::move(node)) {}

  friend Profile solid_internal::MakeProfile(
      const solid_internal::ProfileNode& node);
  // A loft keeps its profiles' shapes in its own node.
  friend Result<Solid> Loft(const Profile& bottom, const Profile& top,
                            double height, double radius);
  std::shared_ptr<const solid_internal::ProfileNode> node_;
};

/// A box of full size `size` centred on the origin, its edges rounded with
/// `radius`. Fails with "RoundedBox: size <= 0" when a size component is not
/// above 0, and then with "RoundedBox: round < 0" when the radius is
/// negative. A radius above half a size shrinks the solid inside its box.
Result<Solid> RoundedBox(const Vec3& size, double radius);

/// A rectangle of full width `width` and depth `depth` centred on the origin,
/// its corners rounded with `radius`. It tests nothing.
Profile RoundedRect(double width, double depth, double radius);

/// The solid that blends linearly from `bottom` at z = -height/2 to `top` at
/// z = +height/2, its rims rounded with `radius`. Fails, in this order, on an
/// absent profile, with "height <= 0", "round < 0" and
/// "height < 2 * round".
Result<Solid> Loft(const Profile& bottom, const Profile& top, double height,
                   double radius);

/// The solid moved by the matrix m. Its field samples `solid` at the point
/// moved back by m's inverse and is not rescaled. `solid` must be present.
Solid Transform(const Solid& solid, const Mat4& m);

/// What is in a and not in b. An absent b gives a; an absent a gives an
/// absent solid. The bounding box is a's.
Solid Difference(const Solid& a, const Solid& b);

/// What is in a or in b: the smaller of the two fields, NaN where either
/// is NaN. The bounding box encloses both boxes and the slope is the
/// larger. An absent operand gives the other.
Solid Union(const Solid& a, const Solid& b);

/// What is in any of `solids`: the same field, box and slope, to the bit,
/// as joining them one after the other with Union in their order (of
/// equal distances, +0 and -0 among them, and of equal box sides, Union
/// keeps the later, so the grouping changes none; boxes and slopes are
/// taken to be numbers). They are joined as a balanced tree instead, so
/// that what walks the solid's graph (compiling, evaluating, dropping it)
/// goes as deep as the logarithm of their count, not the count. Absent
/// ones are left out; none present gives an absent solid.
Solid UnionOf(std::span<const Solid> solids);

/// The part of `solid` on the side of the plane through `point` toward
/// which `normal` points. The bounding box is the solid's, unchanged.
/// `solid` must be present.
Solid Cut(const Solid& solid, const Vec3& point, const Vec3& normal);

/// A ball of `radius` about the origin: the distance from the origin less
/// the radius, with the box from -radius to +radius.
Solid Sphere(double radius);

/// A solid with a field of the caller's own, enclosed by `bounds`, that
/// changes by at most `slope` per unit of distance. The field must be safe
/// to call from several threads at once, and fast: the mesher calls it once
/// for each grid point it visits.
Solid FieldSolid(const Box3& bounds, std::function<double(const Vec3&)> field,
                 double slope = 1);

}  // namespace dorvik
