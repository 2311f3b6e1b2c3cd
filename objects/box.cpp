#include "objects/box.h"

#include <cmath>

namespace dorvik {

namespace detail {

Result<Solid> baseBox3D(const BoxParams& p) {
  const Vec3 size{p.Size.x + (p.Wall + p.Wall), p.Size.y + (p.Wall + p.Wall),
                  p.Size.z + (p.Wall + p.Wall)};
  return RoundedBox(size, p.CornerRadius);
}

}  // namespace detail

Result<Solid> InnerClosing(const BoxParams& p) {
  const double t = std::tan(p.Taper);
  const double d = (t * p.ClosingHeight) * 0.5;
  const Profile bottom = RoundedRect(p.Size.x + (p.Wall - d),
                                     p.Size.y + (p.Wall - d), p.CornerRadius);
  const Profile top = RoundedRect(p.Size.x + (p.Wall + d),
                                  p.Size.y + (p.Wall + d), p.CornerRadius);
  Result<Solid> loft = Loft(bottom, top, p.ClosingHeight, 0);
  if (!loft.ok()) return loft;
  const Vec3 shift{p.Size.x * 0, 0 * p.Size.y,
                   (0.5 - p.BottomTopRatio) * p.Size.z};
  return {Transform(loft.value, TranslationMatrix(shift)), std::nullopt};
}

Result<Solid> BottomBox3D(const BoxParams& p) {
  Result<Solid> box = detail::baseBox3D(p);
  if (!box.ok()) return box;

  const double top =
      (0.5 - p.BottomTopRatio) * p.Size.z + p.ClosingHeight * 0.5;
  const Solid cut =
      Cut(box.value, {p.Size.x * 0 + 0, p.Size.y * 0 + 0, top}, {0, 0, -1});

  Result<Solid> closing = InnerClosing(p);
  if (!closing.ok()) return {cut, closing.error};

  const Vec3 scale{(p.Margin + p.Size.x) / p.Size.x,
                   (p.Margin + p.Size.y) / p.Size.y, (0 + p.Size.z) / p.Size.z};
  const Solid recess = Transform(closing.value, ScaleMatrix(scale));
  return {Difference(cut, recess), std::nullopt};
}

}  // namespace dorvik
