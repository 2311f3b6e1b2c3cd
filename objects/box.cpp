#include "objects/box.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "objects/base_box.h"

namespace dorvik {

// Some arithmetic below looks as if it could be simplified, and must not
// be. `p.Size.x * 0` and `0 * p.Size.y` are 0, and `(0 + p.Size.z) /
// p.Size.z` is 1, only for a finite size (and, for the quotient, one that
// is not 0): an infinite or NaN size makes them NaN, and a negative one
// makes `p.Size.x * 0` the zero -0, which `+ 0` turns into +0 where the
// formula adds it. Those values reach the solids as the formulas give them,
// so that such a record yields the NaN field or scale it should; written
// as the constants 0 and 1, they would hide it behind a shape that looks
// sound.

namespace objects_internal {

Result<Solid> baseBox3D(const BoxParams& p) {
  const Vec3 size{p.Size.x + (p.Wall + p.Wall), p.Size.y + (p.Wall + p.Wall),
                  p.Size.z + (p.Wall + p.Wall)};
  return RoundedBox(size, p.CornerRadius);
}

}  // namespace objects_internal

namespace {

// The parts and the figures are all built from these, so that the lid is
// cut in the bottom's plane and the figures describe the solids, bit for
// bit.

double ClosingCentre(const BoxParams& p) {
  return (0.5 - p.BottomTopRatio) * p.Size.z;
}

// The point through which both parts are cut apart: on the closing's top
// face.
Vec3 CutPoint(const BoxParams& p) {
  return {p.Size.x * 0 + 0, p.Size.y * 0 + 0,
          ClosingCentre(p) + p.ClosingHeight * 0.5};
}

// The taper offset: how far each side of the closing moves out from its
// middle to its top face.
double TaperOffset(const BoxParams& p) {
  const double t = std::tan(p.Taper);
  return (t * p.ClosingHeight) * 0.5;
}

// The inner space's radius: CornerRadius less Wall, but not below 0; a NaN
// stays NaN.
double InnerRadius(const BoxParams& p) {
  const double radius = p.CornerRadius - p.Wall;
  return radius < 0 ? 0 : radius;
}

// The smaller of two figures, NaN if either is.
double Smaller(double a, double b) {
  if (std::isnan(a) || std::isnan(b))
    return std::numeric_limits<double>::quiet_NaN();
  return a < b ? a : b;
}

// The record without a clearance of its own: the factor by which Margin
// makes the gap on each side, where the closing is narrowest, on the axis
// of `size`.
double GapPerMargin(double size, double narrow) {
  return (size + narrow) * 0.5 / size;
}

std::string Figure(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

}  // namespace

Result<Solid> InnerClosing(const BoxParams& p) {
  const double d = TaperOffset(p);
  const Profile bottom = RoundedRect(p.Size.x + (p.Wall - d),
                                     p.Size.y + (p.Wall - d), p.CornerRadius);
  const Profile top = RoundedRect(p.Size.x + (p.Wall + d),
                                  p.Size.y + (p.Wall + d), p.CornerRadius);
  Result<Solid> loft = Loft(bottom, top, p.ClosingHeight, 0);
  if (!loft.ok()) return loft;
  const Vec3 shift{p.Size.x * 0, 0 * p.Size.y, ClosingCentre(p)};
  return {Transform(loft.value, TranslationMatrix(shift)), std::nullopt};
}

Result<Solid> BottomBox3D(const BoxParams& p) {
  Result<Solid> box = objects_internal::baseBox3D(p);
  if (!box.ok()) return box;

  const Solid cut = Cut(box.value, CutPoint(p), {0, 0, -1});

  Result<Solid> closing = InnerClosing(p);
  if (!closing.ok()) return {cut, closing.error};

  const Vec3 scale{(p.Margin + p.Size.x) / p.Size.x,
                   (p.Margin + p.Size.y) / p.Size.y, (0 + p.Size.z) / p.Size.z};
  const Solid recess = Transform(closing.value, ScaleMatrix(scale));
  return {Difference(cut, recess), std::nullopt};
}

Result<Solid> TopBox3D(const BoxParams& p) {
  Result<Solid> box = objects_internal::baseBox3D(p);
  if (!box.ok()) return box;

  const Solid cut = Cut(box.value, CutPoint(p), {0, 0, 1});

  Result<Solid> closing = InnerClosing(p);
  if (!closing.ok()) return closing;
  // The lid seats on the rim's top alone: its plug ends the clearance above
  // the recess floor, so that the two parts never meet in two planes at
  // once. Without a clearance (or with a NaN one) the plug is whole.
  const KitFigures k = MeasureKit(p);
  if (!(k.Clearance > 0)) return {Union(cut, closing.value), std::nullopt};
  const Vec3 end{p.Size.x * 0 + 0, p.Size.y * 0 + 0,
                 k.JointBottom + k.Clearance};
  return {Union(cut, Cut(closing.value, end, {0, 0, 1})), std::nullopt};
}

Result<Solid> InnerSpace(const BoxParams& p) {
  // Less than the outer box's radius by the wall, so that both round the
  // same core.
  return RoundedBox(p.Size, InnerRadius(p));
}

namespace {

Result<Solid> Hollow(const Result<Solid>& part, const BoxParams& p) {
  if (!part.ok()) return {Solid(), part.error};
  Result<Solid> inner = InnerSpace(p);
  if (!inner.ok()) return inner;
  return {Difference(part.value, inner.value), std::nullopt};
}

}  // namespace

Result<Solid> HollowBottomBox3D(const BoxParams& p) {
  return Hollow(BottomBox3D(p), p);
}

Result<Solid> HollowTopBox3D(const BoxParams& p) {
  return Hollow(TopBox3D(p), p);
}

Solid TurnedOver(const Solid& part) {
  // Half a turn about x is the diagonal (1, -1, -1), its own inverse.
  return Transform(part, ScaleMatrix({1, -1, -1}));
}

KitFigures MeasureKit(const BoxParams& p) {
  const double d = std::fabs(TaperOffset(p));
  // What the closing's footprints add to Size, where the closing is
  // narrowest and where it is widest.
  const double narrow = p.Wall - d;
  const double wide = p.Wall + d;
  // The outer box's top face; its bottom face is at the negative.
  const double outer = p.Size.z * 0.5 + p.Wall;

  KitFigures k;
  k.JointBottom = ClosingCentre(p) - p.ClosingHeight * 0.5;
  k.JointTop = ClosingCentre(p) + p.ClosingHeight * 0.5;
  k.BottomHeight = k.JointTop + outer;

  // The recess is the closing scaled by (Size + Margin) / Size; on a flat
  // side, at its wide end, it reaches (Size + wide) / 2 times that.
  const auto rim = [&](double size) {
    return (size * 0.5 + p.Wall) -
           (size + wide) * 0.5 * ((p.Margin + size) / size);
  };
  k.Rim = Smaller(rim(p.Size.x), rim(p.Size.y));

  // The plug stands narrow / 2 out from the inner space on a flat side.
  // On a corner the two are rounded about centres that lie `apart` from
  // each other on each axis, the inner space's the farther out, and there
  // the lip is thinner when that is above 0: the plug's corner reaches
  // CornerRadius beyond its centre, the inner space's its own radius beyond
  // a centre sqrt(2) * apart farther out along the diagonal.
  // The plug ends the clearance above the joint's bottom. Where the
  // closing widens upward, that end is its narrowest part, wider than the
  // closing's bottom by the taper over that height.
  k.Clearance = Smaller(GapPerMargin(p.Size.x, narrow) * p.Margin,
                        GapPerMargin(p.Size.y, narrow) * p.Margin);
  k.PlugEnd = k.Clearance > 0 ? k.JointBottom + k.Clearance : k.JointBottom;
  k.LidHeight = outer - k.PlugEnd;
  const double shortened = k.PlugEnd - k.JointBottom;
  const double plug_narrow =
      TaperOffset(p) > 0 && shortened > 0
          ? narrow + (2 * d) * (shortened / p.ClosingHeight)
          : narrow;

  const double inner_radius = InnerRadius(p);
  const double flat = plug_narrow * 0.5;
  const double apart = p.CornerRadius - inner_radius - flat;
  k.Lip = apart > 0 ? flat - (std::sqrt(2.0) - 1) * apart : flat;

  return k;
}

double MarginForClearance(const BoxParams& p, double clearance) {
  const double narrow = p.Wall - std::fabs(TaperOffset(p));
  return clearance / Smaller(GapPerMargin(p.Size.x, narrow),
                             GapPerMargin(p.Size.y, narrow));
}

MaybeError CheckKit(const BoxParams& p, bool hollow) {
  const KitFigures k = MeasureKit(p);
  const double inner_top = p.Size.z * 0.5;
  // Every test is written so that a NaN fails it.
  if (!(k.JointBottom >= -inner_top)) {
    return Error(
        "ClosingHeight " + Figure(p.ClosingHeight) + " at BottomTopRatio " +
        Figure(p.BottomTopRatio) +
        " puts the joint's bottom at z = " + Figure(k.JointBottom) +
        ", below the inner space's floor at z = " + Figure(-inner_top));
  }
  if (!(k.JointTop <= inner_top)) {
    return Error("ClosingHeight " + Figure(p.ClosingHeight) +
                 " at BottomTopRatio " + Figure(p.BottomTopRatio) +
                 " puts the joint's top at z = " + Figure(k.JointTop) +
                 ", above the inner space's top at z = " + Figure(inner_top));
  }
  if (!(k.Rim > 0)) {
    return Error("Wall " + Figure(p.Wall) + " leaves a rim " + Figure(k.Rim) +
                 " thick beside the recess (Margin " + Figure(p.Margin) +
                 ", Taper " + Figure(p.Taper) + ")");
  }
  if (hollow && !(k.Lip > 0)) {
    return Error("Wall " + Figure(p.Wall) + " leaves a lip " + Figure(k.Lip) +
                 " thick on the hollow lid (Taper " + Figure(p.Taper) +
                 ", CornerRadius " + Figure(p.CornerRadius) + ")");
  }
  if (!(k.Clearance >= 0)) {
    return Error("Margin " + Figure(p.Margin) + " gives a clearance of " +
                 Figure(k.Clearance) + ": the plug is larger than the recess");
  }
  return std::nullopt;
}

}  // namespace dorvik
