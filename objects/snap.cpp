#include "objects/snap.h"

#include <algorithm>
#include <cmath>

#include "objects/features.h"

namespace dorvik::objects_internal {
namespace {

// The plug's half widths on its flat sides, and the gaps to the recess wall
// there: the recess is the closing scaled by (Size + Margin) / Size.
struct Sides {
  double ax;
  double ay;
  double gx;
  double gy;
};

Sides SidesOf(const BoxParams& p) {
  const double ax = (p.Size.x + p.Wall) * 0.5;
  const double ay = (p.Size.y + p.Wall) * 0.5;
  return {ax, ay, ax * ((p.Margin + p.Size.x) / p.Size.x) - ax,
          ay * ((p.Margin + p.Size.y) / p.Size.y) - ay};
}

// How much higher the groove's crest must be, on each side, than the
// bead's, for a flank of slope k = p / H to keep the gap g from it.
double Widen(double g, double k) { return g * (std::sqrt(1 + k * k) - 1) / k; }

// A loft of `bottom` to `top` over `height`, its middle at z.
Solid LoftAt(const Profile& bottom, const Profile& top, double height,
             double z) {
  const Solid loft = Loft(bottom, top, height, 0).value;
  return Transform(loft, TranslationMatrix({0, 0, z}));
}

// The trapezoid's solid round a footprint: from `base` at its ends to
// `crest` over the flanks' height, then `crest` for 2 half_crest.
Solid Trapezoid(const Profile& base, const Profile& crest, double flank,
                double half_crest, double middle) {
  const Solid lower =
      LoftAt(base, crest, flank, middle - half_crest - flank * 0.5);
  const Solid flat = LoftAt(crest, crest, 2 * half_crest, middle);
  const Solid upper =
      LoftAt(crest, base, flank, middle + half_crest + flank * 0.5);
  return Union(lower, Union(flat, upper));
}

}  // namespace

SnapProfile MeasureSnap(const BoxParams& record, double depth) {
  const Sides s = SidesOf(record);
  SnapProfile snap;
  snap.depth = depth;
  snap.gap_x = s.gx;
  snap.gap_y = s.gy;
  const double px = s.gx + depth;
  const double py = s.gy + depth;
  snap.flank = std::max(px, py);
  snap.crest = depth * 0.5;
  snap.widen =
      std::max(Widen(s.gx, px / snap.flank), Widen(s.gy, py / snap.flank));
  // The bead's lower flank starts at the plug's end, where the lip bends
  // most easily.
  snap.middle = MeasureKit(record).PlugEnd + snap.flank + snap.crest;
  const double reach = snap.crest + snap.widen + snap.flank;
  snap.groove_bottom = snap.middle - reach;
  snap.groove_top = snap.middle + reach;
  return snap;
}

MaybeError CheckSnap(const BoxParams& record, double depth, double nozzle,
                     double cell, std::vector<std::string>& warnings) {
  // Every test is written so that a NaN fails it.
  if (!(depth > 0)) return Error("snap " + Figure(depth) + " is not above 0");
  if (!(record.Taper == 0)) {
    return Error("snap " + Figure(depth) + " needs a closing without taper (" +
                 "Taper " + Figure(record.Taper) + ")");
  }
  const KitFigures k = MeasureKit(record);
  const Sides s = SidesOf(record);
  const SnapProfile snap = MeasureSnap(record, depth);
  // The rim behind the groove's floor, D + g into it, on the thinner side.
  const double behind =
      std::min(record.Size.x * 0.5 + record.Wall - (s.ax + depth + 2 * s.gx),
               record.Size.y * 0.5 + record.Wall - (s.ay + depth + 2 * s.gy));
  if (!(behind > nozzle)) {
    return Error(
        "snap " + Figure(depth) + " with clearance " + Figure(k.Clearance) +
        " leaves " + Figure(behind) + " of the " + Figure(k.Rim) +
        " rim behind its groove, no more than one line of " + Figure(nozzle));
  }
  // The wall above the groove is what the bead snaps past: as high as the
  // bead's crest, and at least a line.
  const double above = k.JointTop - snap.groove_top;
  if (!(above >= std::max(nozzle, 2 * snap.crest))) {
    return Error("snap " + Figure(depth) + " leaves " + Figure(above) +
                 " of recess wall above its groove (ClosingHeight " +
                 Figure(record.ClosingHeight) + "), less than " +
                 Figure(std::max(nozzle, 2 * snap.crest)));
  }
  if (!(snap.groove_bottom >= k.JointBottom)) {
    return Error("snap " + Figure(depth) + " puts its groove below the recess" +
                 " floor");
  }
  if (behind < 2 * nozzle) {
    warnings.push_back("snap " + Figure(depth) + ": the rim behind its groove" +
                       " is " + Figure(behind) + ", less than two lines of " +
                       Figure(nozzle));
  }
  const double stands = std::min(s.gx, s.gy) + depth;
  if (stands < 2 * cell) {
    warnings.push_back("snap " + Figure(depth) + ": its bead stands " +
                       Figure(stands) + " out, less than two cells of " +
                       Figure(cell) + ": the mesh may lose it");
  }
  return std::nullopt;
}

Solid SnapBead(const BoxParams& record, double depth) {
  const Sides s = SidesOf(record);
  const SnapProfile snap = MeasureSnap(record, depth);
  const double r = record.CornerRadius;
  const double px = s.gx + depth;
  const double py = s.gy + depth;
  const Profile base = RoundedRect(2 * s.ax, 2 * s.ay, r);
  const Profile crest =
      RoundedRect(2 * (s.ax + px), 2 * (s.ay + py), r + std::min(px, py));
  return Trapezoid(base, crest, snap.flank, snap.crest, snap.middle);
}

Solid SnapGroove(const BoxParams& record, double depth) {
  const Sides s = SidesOf(record);
  const SnapProfile snap = MeasureSnap(record, depth);
  const double r = record.CornerRadius;
  const double px = s.gx + depth;
  const double py = s.gy + depth;
  const double g = std::min(s.gx, s.gy);
  const Profile mouth =
      RoundedRect(2 * (s.ax + s.gx), 2 * (s.ay + s.gy), r + g);
  const Profile floor = RoundedRect(
      2 * (s.ax + px + s.gx), 2 * (s.ay + py + s.gy), r + std::min(px, py) + g);
  return Trapezoid(mouth, floor, snap.flank, snap.crest + snap.widen,
                   snap.middle);
}

}  // namespace dorvik::objects_internal
