// Small value types of the solid kernel: points, boxes and 4x4 matrices.
#pragma once

#include <array>

namespace dorvik {

/// A point or direction in 3D, in 64-bit floats.
struct Vec3 {
  double x = 0;
  double y = 0;
  double z = 0;
};

inline Vec3 operator+(const Vec3& a, const Vec3& b) {
  return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline Vec3 operator-(const Vec3& a, const Vec3& b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
/// The cross product a x b.
inline Vec3 Cross(const Vec3& a, const Vec3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
/// The dot product a . b, summed x, y, z in that order.
inline double Dot(const Vec3& a, const Vec3& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
/// True when all three components are equal.
inline bool operator==(const Vec3& a, const Vec3& b) {
  return a.x == b.x && a.y == b.y && a.z == b.z;
}

/// A point in 2D, in 64-bit floats.
struct Vec2 {
  double x = 0;
  double y = 0;
};

/// An axis-aligned box, from `min` to `max`. It may be inverted (min > max)
/// on an axis when a shape is degenerate.
struct Box3 {
  Vec3 min;
  Vec3 max;
};

/// An axis-aligned rectangle, from `min` to `max`.
struct Box2 {
  Vec2 min;
  Vec2 max;
};

/// A 4x4 matrix of rows, acting on the column (x, y, z, 1).
using Mat4 = std::array<std::array<double, 4>, 4>;

/// The translation by t: the identity with t in the last column.
Mat4 TranslationMatrix(const Vec3& t);

/// The scale about the origin: the diagonal (s.x, s.y, s.z, 1).
Mat4 ScaleMatrix(const Vec3& s);

}  // namespace dorvik
