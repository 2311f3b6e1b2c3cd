#include "dorvik/mesh/mesher.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>

#include "dorvik/mesh/tables.h"
#include "dorvik/stl/record.h"

namespace dorvik::mesh_internal {

using stl_internal::AppendRecords;
using stl_internal::EncodeHeader;
using stl_internal::EncodeRecord;
using stl_internal::FacetNormal;
using stl_internal::kHeaderSize;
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

// The tables' rows as lists of numbers, read from the data file
// "INDEX: N N N ...", skipping comments.
std::vector<std::vector<int>> ReadRows(const std::string& path) {
  std::vector<std::vector<int>> rows;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line.substr(line.find(':') + 1));
    std::vector<int> row;
    std::string field;
    while (fields >> field) row.push_back(std::stoi(field, nullptr, 0));
    rows.push_back(row);
  }
  return rows;
}

TEST(TablesTest, MatchTheReferenceData) {
  const std::string dir = DORVIK_TEST_DATA;
  const auto edges = ReadRows(dir + "/marching-cubes-edges.txt");
  const auto triangles = ReadRows(dir + "/marching-cubes-triangles.txt");
  ASSERT_EQ(edges.size(), 256u) << "the edge table in " << dir;
  ASSERT_EQ(triangles.size(), 256u) << "the triangle table in " << dir;
  for (int c = 0; c < 256; ++c) {
    ASSERT_EQ(edges[c].size(), 1u);
    EXPECT_EQ(kEdgeTable[c], edges[c][0]) << "case " << c;
    std::vector<int> row;
    for (int i = 0; kTriangleTable[c][i] >= 0; ++i) {
      row.push_back(kTriangleTable[c][i]);
    }
    EXPECT_EQ(row, triangles[c]) << "case " << c;
  }
}

TEST(TablesTest, RowsUseExactlyTheCrossedEdges) {
  int rows_with[6] = {};
  int triangles = 0;
  for (int c = 0; c < 256; ++c) {
    unsigned used = 0;
    int n = 0;
    while (kTriangleTable[c][n] >= 0) used |= 1u << kTriangleTable[c][n++];
    ASSERT_EQ(n % 3, 0);
    EXPECT_EQ(used, kEdgeTable[c]) << "case " << c;
    ++rows_with[n / 3];
    triangles += n / 3;
  }
  EXPECT_EQ(kEdgeTable[1], 0x109);
  EXPECT_EQ(triangles, 820);
  EXPECT_EQ(rows_with[0], 2);
  EXPECT_EQ(rows_with[1], 16);
  EXPECT_EQ(rows_with[2], 50);
  EXPECT_EQ(rows_with[3], 80);
  EXPECT_EQ(rows_with[4], 76);
  EXPECT_EQ(rows_with[5], 32);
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

TEST(RecordTest, DegenerateFacetGetsTheZeroNormal) {
  // Distinct vertices on one line: the cross product has zero length.
  const Facet line{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  const Vec3 n = FacetNormal(line);
  EXPECT_EQ(n, (Vec3{0, 0, 0}));
  EXPECT_FALSE(std::signbit(n.x) || std::signbit(n.y) || std::signbit(n.z));
  EXPECT_EQ(Hex(line).substr(0, 27), "00000000 00000000 00000000 ");
}

TEST(RecordTest, HeaderIsZerosAndLittleEndianCount) {
  std::uint8_t header[kHeaderSize];
  EncodeHeader(0x01020304, header);
  for (int i = 0; i < 80; ++i) ASSERT_EQ(header[i], 0);
  EXPECT_EQ(header[80], 4);
  EXPECT_EQ(header[81], 3);
  EXPECT_EQ(header[82], 2);
  EXPECT_EQ(header[83], 1);
}

TEST(RecordTest, ManyRecordsAreEachFacetsRecord) {
  // Ordinary facets beside tiny, collinear, collapsed, huge and NaN ones,
  // in runs that end part way through a block of normals.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Facet> kinds = {
      {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
      {{0.3, -1.7, 2.25}, {0.31, -1.69, 2.2}, {0.29, -1.71, 2.3}},
      {{0, 0, 0}, {1e-80, 0, 0}, {0, 1e-80, 0}},
      {{0, 0, 0}, {1e-300, 0, 0}, {0, 1e-300, 0}},
      {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}},
      {{1, 2, 3}, {1, 2, 3}, {4, 5, 6}},
      {{0, 0, 0}, {1e200, 0, 0}, {0, 1e200, 0}},
      {{0, 0, 0}, {nan, 0, 0}, {0, 1, 0}},
  };
  for (std::size_t count : {std::size_t{1}, std::size_t{17}, std::size_t{40}}) {
    std::vector<Facet> facets;
    for (std::size_t i = 0; i < count; ++i) {
      Facet f = kinds[(i * 5) % kinds.size()];
      const double shift = 0.125 * static_cast<double>(i);
      f.a.x += shift;
      f.b.x += shift;
      f.c.x += shift;
      facets.push_back(f);
    }
    std::vector<std::uint8_t> many;
    AppendRecords(facets, many);
    ASSERT_EQ(many.size(), count * kRecordSize);
    for (std::size_t i = 0; i < count; ++i) {
      std::uint8_t one[kRecordSize];
      EncodeRecord(facets[i], one);
      EXPECT_EQ(std::memcmp(one, many.data() + i * kRecordSize, kRecordSize), 0)
          << "facet " << i << " of " << count;
    }
  }
}

TEST(ChunkedBytesTest, ChunksAreTheirOwnAndGoBackToThePool) {
  // Two buffers on one pool, past the chunks it was given up front: each
  // chunk keeps what was written to it, and clearing gives them all back.
  ChunkPool pool;
  pool.Reserve(2);
  ChunkedBytes a(&pool);
  ChunkedBytes b(&pool);
  for (int i = 0; i < 5; ++i) {
    ChunkedBytes& out = i % 2 == 0 ? a : b;
    std::memset(out.AppendBytes(ChunkPool::kChunkBytes), 'a' + i,
                ChunkPool::kChunkBytes);
  }
  std::memset(a.AppendBytes(3 * kRecordSize), 'z', 3 * kRecordSize);
  EXPECT_EQ(pool.BytesOut(), 6 * ChunkPool::kChunkBytes);
  ASSERT_EQ(a.chunks(), 4u);
  ASSERT_EQ(b.chunks(), 2u);
  EXPECT_EQ(a.bytes(), 3 * ChunkPool::kChunkBytes + 3 * kRecordSize);
  for (std::size_t i = 0; i < 3; ++i) {
    const ChunkedBytes::Chunk chunk = a.chunk(i);
    ASSERT_EQ(chunk.bytes, ChunkPool::kChunkBytes);
    const auto letter = static_cast<std::uint8_t>('a' + 2 * i);
    EXPECT_EQ(chunk.data[0], letter);
    EXPECT_EQ(chunk.data[chunk.bytes - 1], letter);
  }
  EXPECT_EQ(a.chunk(3).bytes, 3 * kRecordSize);
  EXPECT_EQ(b.chunk(1).data[ChunkPool::kChunkBytes - 1], 'd');

  a.Clear();
  b.Clear();
  EXPECT_EQ(pool.BytesOut(), 0u);
  EXPECT_EQ(a.bytes(), 0u);
  EXPECT_EQ(a.chunks(), 0u);
}

}  // namespace
}  // namespace dorvik::mesh_internal
