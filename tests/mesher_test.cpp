#include "mesh/mesher.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>

#include "mesh/tables.h"
#include "stl/record.h"

namespace dorvik::mesh_internal {

using stl_internal::EncodeRecord;
using stl_internal::FacetNormal;
using stl_internal::kRecordSize;

namespace {

// The unit cube's corners, in corner order.
std::array<Vec3, 8> UnitCorners() {
  std::array<Vec3, 8> p;
  for (int c = 0; c < 8; ++c) {
    p[c] = {double(kCornerOffset[c][0]), double(kCornerOffset[c][1]),
            double(kCornerOffset[c][2])};
  }
  return p;
}

std::vector<Facet> MeshUnitCube(const std::array<double, 8>& d) {
  std::vector<Facet> out;
  MeshLeaf(UnitCorners(), d, out);
  return out;
}

std::string Hex(const Facet& f) {
  std::uint8_t bytes[kRecordSize];
  EncodeRecord(f, bytes);
  std::string hex;
  char buf[3];
  for (std::size_t i = 0; i < kRecordSize; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", bytes[i]);
    hex += buf;
    if (i % 4 == 3) hex += ' ';
  }
  return hex;
}

TEST(MeshLeafTest, OneCornerInside) {
  const auto facets =
      MeshUnitCube({-0.25, 0.75, 0.75, 0.75, 0.75, 0.75, 0.75, 0.75});
  ASSERT_EQ(facets.size(), 1u);
  EXPECT_EQ(facets[0].a, (Vec3{0, 0.25, 0}));
  EXPECT_EQ(facets[0].b, (Vec3{0, 0, 0.25}));
  EXPECT_EQ(facets[0].c, (Vec3{0.25, 0, 0}));
  const Vec3 n = FacetNormal(facets[0]);
  EXPECT_EQ(n.x, 0.5773502691896258);
  EXPECT_EQ(n.y, 0.5773502691896258);
  EXPECT_EQ(n.z, 0.5773502691896258);
  EXPECT_EQ(Hex(facets[0]),
            "3acd133f 3acd133f 3acd133f 00000000 0000803e 00000000 00000000 "
            "00000000 0000803e 0000803e 00000000 00000000 0000");
}

TEST(MeshLeafTest, TwoCornersInsideWriteANegativeZero) {
  const auto facets =
      MeshUnitCube({-0.25, -0.25, 0.75, 0.75, 0.75, 0.75, 0.75, 0.75});
  ASSERT_EQ(facets.size(), 2u);
  EXPECT_EQ(facets[0].a, (Vec3{0, 0.25, 0}));
  EXPECT_EQ(facets[0].b, (Vec3{0, 0, 0.25}));
  EXPECT_EQ(facets[0].c, (Vec3{1, 0.25, 0}));
  EXPECT_EQ(facets[1].a, (Vec3{1, 0.25, 0}));
  EXPECT_EQ(facets[1].b, (Vec3{0, 0, 0.25}));
  EXPECT_EQ(facets[1].c, (Vec3{1, 0, 0.25}));
  // The normal's x is -0, written as the 32-bit negative zero.
  EXPECT_EQ(Hex(facets[0]).substr(0, 9), "00000080 ");
  const Vec3 n = FacetNormal(facets[0]);
  EXPECT_TRUE(std::signbit(n.x));
  EXPECT_NEAR(n.y, 0.70710678, 1e-8);
  EXPECT_NEAR(n.z, 0.70710678, 1e-8);
}

TEST(MeshLeafTest, DistancesNearZeroSnapToTheCorner) {
  // Within 1e-12 of 0 the three vertices are corner 0 itself: the facet
  // has equal vertices and is dropped.
  EXPECT_TRUE(
      MeshUnitCube({-1e-13, 0.75, 0.75, 0.75, 0.75, 0.75, 0.75, 0.75}).empty());
  // At exactly -1e-12 the vertices are interpolated.
  const auto facets =
      MeshUnitCube({-1e-12, 0.75, 0.75, 0.75, 0.75, 0.75, 0.75, 0.75});
  ASSERT_EQ(facets.size(), 1u);
  EXPECT_EQ(facets[0].c.x, 1.3333333333315556e-12);
}

TEST(MeshLeafTest, ZeroCountsAsOutside) {
  // Corner 1 at exactly 0 is outside, and the vertex on edge 0 lies on it.
  auto facets = MeshUnitCube({-0.5, 0, 0.75, 0.75, 0.75, 0.75, 0.75, 0.75});
  ASSERT_EQ(facets.size(), 1u);
  EXPECT_EQ(facets[0].c, (Vec3{1, 0, 0}));
  // Both ends within 1e-12 of 0, one just below: the edge's midpoint.
  facets = MeshUnitCube({-1e-13, 1e-13, 0.75, 1e-13, 1e-13, 0.75, 0.75, 0.75});
  ASSERT_EQ(facets.size(), 1u);
  EXPECT_EQ(facets[0].a, (Vec3{0, 0.5, 0}));
  EXPECT_EQ(facets[0].b, (Vec3{0, 0, 0.5}));
  EXPECT_EQ(facets[0].c, (Vec3{0.5, 0, 0}));
}

TEST(MeshLeafTest, NaNCountsAsOutside) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(MeshUnitCube({nan, nan, nan, nan, nan, nan, nan, nan}).empty());
}

// The same double, or both NaN: which NaN an operation on NaNs gives is
// not part of the output, as a facet with one is refused.
bool SameOrBothNaN(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

bool SameVertex(const Vec3& a, const Vec3& b) {
  return SameOrBothNaN(a.x, b.x) && SameOrBothNaN(a.y, b.y) &&
         SameOrBothNaN(a.z, b.z);
}

// The mesher's own leaf cubes are made in vector lanes, every edge at
// once: they must give MeshLeaf's facets bit for bit, in every case of
// inside corners, with distances on and about the snap, zeros of both
// signs, NaN, infinities, and magnitudes far from the cube's.
TEST(MeshGridLeafTest, MakesMeshLeafsFacetsBitForBit) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double odd[] = {0.0, -0.0, 1e-13, -1e-13, 1e-12,  -1e-12, 2e-12, -2e-12,
                        nan, inf,  -inf,  1e300,  -1e300, 5e-324, -0.5,  0.5};
  // Boxes of a grid's size near the origin, far from it, and tiny; and
  // one so far along x that its two x are one number, where vertices on
  // opposite edges along y can meet.
  const double boxes[][4] = {{0.0, 0.0, 0.0, 1.0},
                             {-12.125, 37.5, 3.0, 0.3377},
                             {1e6, -1e6, 2.5e5, 0.015625},
                             {1e-3, 2e-3, -3e-3, 1e-9},
                             {1e17, 0.25, -0.5, 1.0}};
  std::mt19937_64 random(20261220);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::uniform_int_distribution<int> pick(0, 3 * std::size(odd));
  int compared = 0;
  int facets_seen = 0;
  for (const auto& box : boxes) {
    for (int trial = 0; trial < 4096; ++trial) {
      LeafCorners leaf{};
      leaf.x[0] = box[0];
      leaf.y[0] = box[1];
      leaf.z[0] = box[2];
      leaf.x[1] = box[0] + box[3];
      leaf.y[1] = box[1] + box[3];
      leaf.z[1] = box[2] + box[3];
      for (int c = 0; c < 8; ++c) {
        // The first 256 trials take each case of inside corners in turn,
        // and the next 256 again with distances of one size, which put
        // every vertex halfway along its edge; later ones mix in the odd
        // distances.
        const bool each_case = trial < 512;
        double d = 0.5;
        if (trial < 256) {
          d = std::fabs(uniform(random));
        } else if (!each_case) {
          const int k = pick(random);
          d = k < static_cast<int>(std::size(odd)) ? odd[k]
                                                   : std::fabs(uniform(random));
        }
        const bool negate =
            each_case ? (trial >> c & 1) != 0 : (random() & 1) != 0;
        leaf.d[c] = negate ? -d : d;
      }
      std::array<Vec3, 8> points;
      std::array<double, 8> distances;
      for (int c = 0; c < 8; ++c) {
        points[c] = {leaf.x[kCornerOffset[c][0]], leaf.y[kCornerOffset[c][1]],
                     leaf.z[kCornerOffset[c][2]]};
        distances[c] = leaf.d[c];
      }
      Facet want[kMaxLeafFacets];
      Facet got[kMaxLeafFacets];
      const int n = MeshLeaf(points, distances, want);
      ASSERT_EQ(MeshGridLeaf(leaf, got), n) << "trial " << trial;
      for (int i = 0; i < n; ++i) {
        EXPECT_TRUE(SameVertex(got[i].a, want[i].a) &&
                    SameVertex(got[i].b, want[i].b) &&
                    SameVertex(got[i].c, want[i].c))
            << "trial " << trial << " facet " << i;
      }
      ++compared;
      facets_seen += n;
    }
  }
  EXPECT_EQ(compared, 5 * 4096);
  EXPECT_GT(facets_seen, 2 * 4 * 4096);
}

// Two leaf cubes side by side along x, meshed from one plane field: the
// vertices on their common face get the same keys in both, though each
// cube runs some of those edges the other way.
TEST(VertexKeyTest, NeighboursNameTheirCommonVerticesAlike) {
  auto field = [](const Vec3& p) {
    return 0.3 * p.x + 0.9 * p.y + 0.45 * p.z - 9.3;
  };
  auto mesh = [&](std::array<std::int64_t, 3> corner, double snap_at_x,
                  std::map<VertexKey, Vec3>& out) {
    std::array<Vec3, 8> points;
    std::array<double, 8> d;
    for (int c = 0; c < 8; ++c) {
      points[c] = {double(corner[0] + kCornerOffset[c][0]),
                   double(corner[1] + kCornerOffset[c][1]),
                   double(corner[2] + kCornerOffset[c][2])};
      d[c] = field(points[c]);
      // One corner of the common face on the surface, to within 1e-12.
      if (points[c] == Vec3{snap_at_x, 5, 7}) d[c] = 1e-13;
    }
    Facet facets[kMaxLeafFacets];
    FacetKeys keys[kMaxLeafFacets];
    const int n = MeshLeaf(points, d, corner, facets, keys);
    for (int i = 0; i < n; ++i) {
      out[keys[i].a] = facets[i].a;
      out[keys[i].b] = facets[i].b;
      out[keys[i].c] = facets[i].c;
    }
  };
  std::map<VertexKey, Vec3> left;
  std::map<VertexKey, Vec3> right;
  mesh({4, 5, 6}, 5, left);
  mesh({5, 5, 6}, 5, right);
  int common = 0;
  bool corner = false;
  for (const auto& [key, at] : left) {
    const auto it = right.find(key);
    if (it == right.end()) continue;
    ++common;
    // Only what lies on the common face x = 5.
    EXPECT_EQ(CornerOf(key)[0], 5);
    EXPECT_NE(KindOf(key), KeyKind::kEdgeX);
    EXPECT_NEAR(at.x, it->second.x, 1e-12);
    EXPECT_NEAR(at.y, it->second.y, 1e-12);
    EXPECT_NEAR(at.z, it->second.z, 1e-12);
    if (KindOf(key) == KeyKind::kCorner) {
      corner = true;
      EXPECT_EQ(CornerOf(key), (std::array<std::int64_t, 3>{5, 5, 7}));
      EXPECT_EQ(at, (Vec3{5, 5, 7}));
    }
  }
  EXPECT_GE(common, 2);
  EXPECT_TRUE(corner);
  // Every vertex of a cube has a key of its own.
  std::map<VertexKey, Vec3> both = left;
  both.insert(right.begin(), right.end());
  EXPECT_EQ(both.size(), left.size() + right.size() - common);
}

}  // namespace
}  // namespace dorvik::mesh_internal
