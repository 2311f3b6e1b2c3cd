// The exact volumes of a kit's parts, for the tests and the slicer check.
#pragma once

#include <algorithm>
#include <cmath>
#include <numbers>

#include "objects/box.h"

namespace dorvik::testing {

/// The volume of a box of full size `size` with its edges rounded by `r`,
/// between the heights z0 and z1 (about its centre).
inline double RoundedBoxVolume(const Vec3& size, double r, double z0,
                               double z1) {
  const double a = size.x - 2 * r;
  const double b = size.y - 2 * r;
  const double c = size.z - 2 * r;
  const double flat = a * b + 2 * r * (a + b) + std::numbers::pi * r * r;
  // The volume from 0 to z >= 0; the box is symmetric about z = 0.
  const auto up_to = [&](double z) {
    const double sign = z < 0 ? -1 : 1;
    z = std::fabs(z);
    if (z <= c * 0.5) return sign * flat * z;
    const double u = std::min(z - c * 0.5, r);
    const double root = std::sqrt(r * r - u * u);
    const double arc = r > 0 ? (u * root + r * r * std::asin(u / r)) * 0.5 : 0;
    return sign * (flat * c * 0.5 + a * b * u + 2 * (a + b) * arc +
                   std::numbers::pi * (r * r * u - u * u * u / 3));
  };
  return up_to(z1) - up_to(z0);
}

/// The closing's volume above the fraction `from` of its height (0 the
/// whole closing): a rounded rectangle whose sides move linearly from the
/// bottom footprint to the top one, its area 4 hx hy - (4 - pi) r^2 a
/// quadratic in z (Simpson's rule is exact for it).
inline double ClosingVolume(const BoxParams& p, double from = 0) {
  const double d = (std::tan(p.Taper) * p.ClosingHeight) * 0.5;
  const auto area = [&](double f) {
    const double offset = d * (2 * f - 1);
    const double hx = (p.Size.x + (p.Wall + offset)) * 0.5;
    const double hy = (p.Size.y + (p.Wall + offset)) * 0.5;
    return 4 * hx * hy -
           (4 - std::numbers::pi) * p.CornerRadius * p.CornerRadius;
  };
  return p.ClosingHeight * (1 - from) *
         (area(from) + 4 * area((from + 1) * 0.5) + area(1)) / 6;
}

/// The volumes of a kit's two parts.
struct KitVolumes {
  double bottom;
  double lid;
};

/// The volumes of the parts. They hold where the recess lies within the
/// outer box's flat sides and the inner space, through the joint, within
/// the plug: as in the kits of KitExamples().
inline KitVolumes ExactKitVolumes(const BoxParams& p, bool hollow) {
  const KitFigures k = MeasureKit(p);
  const double wall = p.Wall;
  const Vec3 outer_size{p.Size.x + 2 * wall, p.Size.y + 2 * wall,
                        p.Size.z + 2 * wall};
  const double top = outer_size.z * 0.5;
  const double r = p.CornerRadius;
  const double closing = ClosingVolume(p);
  const double recess = closing * ((p.Margin + p.Size.x) / p.Size.x) *
                        ((p.Margin + p.Size.y) / p.Size.y);
  // The plug ends the clearance above the recess floor.
  const double plug =
      ClosingVolume(p, (k.PlugEnd - k.JointBottom) / p.ClosingHeight);
  KitVolumes v{RoundedBoxVolume(outer_size, r, -top, k.JointTop) - recess,
               RoundedBoxVolume(outer_size, r, k.JointTop, top) + plug};
  if (hollow) {
    const double ri = std::max(r - wall, 0.0);
    const double zi = p.Size.z * 0.5;
    v.bottom -= RoundedBoxVolume(p.Size, ri, -zi, k.JointBottom);
    v.lid -= RoundedBoxVolume(p.Size, ri, k.PlugEnd, zi);
  }
  return v;
}

}  // namespace dorvik::testing
