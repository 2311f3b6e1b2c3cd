#include "stl/mesher.h"

#include <cmath>

#include "stl/tables.h"

namespace dorvik::detail {
namespace {

// Distances this close to 0 put the surface on the corner itself.
constexpr double kSnap = 1e-12;

Vec3 EdgeVertex(const Vec3& p1, double d1, const Vec3& p2, double d2) {
  const bool near1 = std::fabs(d1) < kSnap;
  const bool near2 = std::fabs(d2) < kSnap;
  if (near1 && !near2) return p1;
  if (near2 && !near1) return p2;
  const double t = near1 ? 0.5 : (0 - d1) / (d2 - d1);
  return {(p2.x - p1.x) * t + p1.x, (p2.y - p1.y) * t + p1.y,
          (p2.z - p1.z) * t + p1.z};
}

}  // namespace

void MeshLeaf(const std::array<Vec3, 8>& points,
              const std::array<double, 8>& distances,
              std::vector<Facet>& out) {
  unsigned index = 0;
  for (unsigned c = 0; c < 8; ++c) {
    if (distances[c] < 0) index |= 1u << c;
  }
  const unsigned edges = kEdgeTable[index];
  if (edges == 0) return;

  std::array<Vec3, 12> vertex;
  for (int e = 0; e < 12; ++e) {
    if (edges & (1u << e)) {
      const int c1 = kEdgeCorners[e][0];
      const int c2 = kEdgeCorners[e][1];
      vertex[e] = EdgeVertex(points[c1], distances[c1], points[c2],
                             distances[c2]);
    }
  }

  // The table winds its triangles inward; the file wants them outward.
  const std::int8_t* row = kTriangleTable[index];
  for (int i = 0; row[i] >= 0; i += 3) {
    const Facet f{vertex[row[i + 2]], vertex[row[i + 1]], vertex[row[i]]};
    if (f.a == f.b || f.b == f.c || f.a == f.c) continue;
    out.push_back(f);
  }
}

bool IsEmpty(const Solid& solid, const Grid& grid, const Cube& cube,
             MeshStats& stats) {
  const std::int64_t half = std::int64_t{1} << (cube.level - 1);
  const Index centre{cube.base[0] + half, cube.base[1] + half,
                     cube.base[2] + half};
  const double d = solid.Distance(grid.Point(centre));
  ++stats.evaluations;
  return std::fabs(d) >= grid.half_diagonal[cube.level];
}

void MeshSubtree(const Solid& solid, const Grid& grid, const Cube& cube,
                 std::vector<Facet>& out, MeshStats& stats) {
  if (IsEmpty(solid, grid, cube, stats)) return;
  if (cube.level > 1) {
    for (int c = 0; c < 8; ++c) {
      MeshSubtree(solid, grid, Child(cube, c), out, stats);
    }
    return;
  }
  std::array<Vec3, 8> points;
  std::array<double, 8> distances;
  for (int c = 0; c < 8; ++c) {
    const Index i{cube.base[0] + 2 * kCornerOffset[c][0],
                  cube.base[1] + 2 * kCornerOffset[c][1],
                  cube.base[2] + 2 * kCornerOffset[c][2]};
    points[c] = grid.Point(i);
    distances[c] = solid.Distance(points[c]);
  }
  stats.evaluations += 8;
  MeshLeaf(points, distances, out);
}

}  // namespace dorvik::detail
