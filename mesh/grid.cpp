#include "mesh/grid.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace dorvik::mesh_internal {
namespace {

inline double Max(double a, double b) { return a > b ? a : b; }

}  // namespace

Result<Grid> MakeGrid(const Solid& solid, std::int64_t cells) {
  if (cells < 1) {
    return {Grid{},
            Error("the cell count " + std::to_string(cells) + " is below 1")};
  }
  const Box3& box = solid.Bounds();
  const Vec3 extent = box.max - box.min;
  const double longest = Max(Max(extent.x, extent.y), extent.z);
  if (!std::isfinite(extent.x) || !std::isfinite(extent.y) ||
      !std::isfinite(extent.z) || !(longest > 0)) {
    return {Grid{},
            Error("the solid's bounding box has no positive finite extent")};
  }

  Grid g;
  g.resolution = longest / static_cast<double>(cells);

  // The box scaled about its centre by 1.01, so that the surface lies
  // strictly inside the grid.
  const Vec3 centre{box.min.x + extent.x * 0.5, box.min.y + extent.y * 0.5,
                    box.min.z + extent.z * 0.5};
  const Vec3 half{(extent.x * 1.01) * 0.5, (extent.y * 1.01) * 0.5,
                  (extent.z * 1.01) * 0.5};
  const Vec3 lo = centre - half;
  const Vec3 hi = centre + half;
  const Vec3 span = hi - lo;
  const double l = Max(Max(span.x, span.y), span.z);
  if (!std::isfinite(l)) {
    return {Grid{}, Error("the solid's bounding box is too large to mesh")};
  }
  // The file holds 32-bit floats: a box past their range would give
  // vertices that are not finite.
  const float corners[6] = {static_cast<float>(lo.x), static_cast<float>(lo.y),
                            static_cast<float>(lo.z), static_cast<float>(hi.x),
                            static_cast<float>(hi.y), static_cast<float>(hi.z)};
  for (const float c : corners) {
    if (!std::isfinite(c)) {
      return {Grid{}, Error("the solid's bounding box is too large for the "
                            "32-bit numbers of an STL file")};
    }
  }

  g.origin = lo;
  g.step = 0.5 * g.resolution;
  const double levels = std::ceil(std::log2(l / g.step));
  const std::string too_large =
      "the cell count " + std::to_string(cells) + " is too large: ";
  if (!(levels <= kMaxLevel)) {
    return {Grid{}, Error(too_large + "the grid would have more than 2^" +
                          std::to_string(kMaxLevel) + " points along a side")};
  }
  // Grid points a step apart must come out apart, whatever the rounding of
  // the index times the step and of the sum with the origin.
  const double farthest = Max(Max(Max(std::fabs(lo.x), std::fabs(hi.x)),
                                  Max(std::fabs(lo.y), std::fabs(hi.y))),
                              Max(std::fabs(lo.z), std::fabs(hi.z)));
  const double ulp =
      std::nextafter(farthest, std::numeric_limits<double>::infinity()) -
      farthest;
  if (!(g.step >= 4 * ulp)) {
    return {Grid{},
            Error(too_large + "its step is too small to tell grid points "
                              "apart at the box's coordinates")};
  }
  g.top_level = static_cast<unsigned>(levels);
  g.cells = {static_cast<std::int64_t>(extent.x / g.resolution),
             static_cast<std::int64_t>(extent.y / g.resolution),
             static_cast<std::int64_t>(extent.z / g.resolution)};
  // A field steeper than the distance may reach the surface from further
  // away: the emptiness test widens by its slope. Up to rounding a slope of
  // 1 is the distance's own, and none below is trusted.
  const double slope = solid.Slope() > 1 + 1e-9 ? solid.Slope() : 1;
  for (unsigned level = 1; level <= kMaxLevel; ++level) {
    const double s = std::ldexp(1.0, static_cast<int>(level)) * g.step;
    g.skip_distance[level] = 0.5 * std::sqrt((3 * s) * s) * slope;
  }
  return {g, std::nullopt};
}

std::string ProgressLine(const std::string& path, const Grid& grid) {
  const char* format = "rendering %s (%lldx%lldx%lld, resolution %.2f)\n";
  const auto x = static_cast<long long>(grid.cells[0]);
  const auto y = static_cast<long long>(grid.cells[1]);
  const auto z = static_cast<long long>(grid.cells[2]);
  const int n =
      std::snprintf(nullptr, 0, format, path.c_str(), x, y, z, grid.resolution);
  std::string line(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(line.data(), line.size(), format, path.c_str(), x, y, z,
                grid.resolution);
  line.resize(static_cast<std::size_t>(n));
  return line;
}

}  // namespace dorvik::mesh_internal
