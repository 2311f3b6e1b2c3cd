// The test utilities the simplification is judged by: the crossing check
// and the weld.
#include "tests/support/indexed_stl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/support/mesh_check.h"

namespace dorvik::testing {
namespace {

using Float3 = std::array<float, 3>;

// The facet (0,0,0), (2,0,0), (0,2,0) and one other.
IndexedMesh TwoFacets(const Float3& a, const Float3& b, const Float3& c) {
  IndexedMesh mesh;
  mesh.vertices = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}};
  mesh.triangles = {{0, 1, 2}};
  std::array<std::uint32_t, 3> t{};
  const Float3 corners[3] = {a, b, c};
  for (int k = 0; k < 3; ++k) {
    t[k] = static_cast<std::uint32_t>(mesh.vertices.size());
    for (std::uint32_t v = 0; v < 3; ++v) {
      if (mesh.vertices[v] == corners[k]) t[k] = v;
    }
    if (t[k] == mesh.vertices.size()) mesh.vertices.push_back(corners[k]);
  }
  mesh.triangles.push_back(t);
  return mesh;
}

TEST(FindCrossingsTest, TellsCrossingFromTouching) {
  struct Case {
    const char* name;
    Float3 a, b, c;
    bool crosses;
  };
  const Case cases[] = {
      {"apart", {5, 5, 5}, {6, 5, 5}, {5, 6, 5}, false},
      {"an edge through the inside",
       {0.5f, 0.5f, -1},
       {0.6f, 0.5f, 1},
       {0.5f, 0.6f, 1},
       true},
      {"a corner shared, apart beyond it",
       {0, 0, 0},
       {-1, 0, 1},
       {0, -1, 1},
       false},
      {"a corner shared, through beyond it",
       {0, 0, 0},
       {1, 0.5f, -1},
       {0.5f, 1, 1},
       true},
      {"an edge shared, on the other side",
       {2, 0, 0},
       {0, 0, 0},
       {1, -1, 0},
       false},
      {"an edge shared, bent up", {2, 0, 0}, {0, 0, 0}, {1, 1, 1}, false},
      {"an edge shared, folded over", {2, 0, 0}, {0, 0, 0}, {1, 1, 0}, true},
      {"in the plane, inside",
       {0.2f, 0.2f, 0},
       {1, 0.2f, 0},
       {0.2f, 1, 0},
       true},
      {"in the plane, beside", {3, 0, 0}, {4, 0, 0}, {3, 1, 0}, false},
      {"the same corners turned over", {0, 0, 0}, {0, 2, 0}, {2, 0, 0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FindCrossings(TwoFacets(c.a, c.b, c.c)).size(),
              c.crosses ? 1u : 0u);
  }
}

// A tetrahedron whose corners are written in each facet, one of them a
// unit in the last place off in one facet, as two cubes may interpolate a
// grid edge from its two ends.
TEST(WeldStlTest, WeldsEqualAndNearlyEqualCorners) {
  IndexedMesh tetrahedron;
  tetrahedron.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  tetrahedron.triangles = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
  // The same facets, corner by corner, on four vertices.
  auto expect_tetrahedron = [&](const IndexedMesh& welded) {
    ASSERT_EQ(welded.vertices.size(), 4u);
    ASSERT_EQ(welded.triangles.size(), 4u);
    for (std::size_t f = 0; f < 4; ++f) {
      for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(welded.vertices[welded.triangles[f][k]],
                  tetrahedron.vertices[tetrahedron.triangles[f][k]]);
      }
    }
  };
  std::vector<std::uint8_t> bytes = StlBytes(tetrahedron);
  EXPECT_TRUE(CheckMesh(bytes.data(), bytes.size()).ok());
  expect_tetrahedron(WeldStl(bytes.data(), bytes.size()));
  expect_tetrahedron(WeldStl(bytes.data(), bytes.size(), 3));

  // The last facet's corner (1, 0, 0) a unit in the last place off.
  IndexedMesh off = tetrahedron;
  off.vertices.push_back({std::nextafter(1.0f, 2.0f), 0, 0});
  off.triangles[3][0] = 4;
  bytes = StlBytes(off);
  EXPECT_FALSE(CheckMesh(bytes.data(), bytes.size()).ok());
  expect_tetrahedron(WeldStl(bytes.data(), bytes.size(), 2));
}

}  // namespace
}  // namespace dorvik::testing
