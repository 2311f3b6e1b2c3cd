// The facets' axis planes, and the tree's search that passes over the
// facets in one: what lets the crossing check skip most pairs on a wall.
#include "simplify/facet_crossing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace dorvik::simplify_internal {
namespace {

TEST(AxisPlaneTest, TellsTheAxisTheCoordinateAndTheFacing) {
  struct Case {
    const char* name;
    Tri t;
    bool in_one;  // in an axis plane
    double at;
  };
  const Case cases[] = {
      {"up in z = 1", {{{0, 0, 1}, {2, 0, 1}, {0, 2, 1}}}, true, 1},
      {"down in z = 1", {{{0, 0, 1}, {0, 2, 1}, {2, 0, 1}}}, true, 1},
      {"in x = -3", {{{-3, 0, 0}, {-3, 1, 0}, {-3, 0, 1}}}, true, -3},
      {"in y = 0.1", {{{0, 0.1, 0}, {0, 0.1, 1}, {1, 0.1, 0}}}, true, 0.1},
      {"leaning", {{{0, 0, 1}, {2, 0, 1}, {0, 2, 1.000001}}}, false, 0},
      {"no area, in z = 1", {{{0, 0, 1}, {1, 1, 1}, {2, 2, 1}}}, false, 0},
      {"a point", {{{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}}, false, 0},
  };
  std::vector<std::uint32_t> kinds;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AxisPlane a = AxisPlaneOf(FacetPlane(c.t), c.t);
    EXPECT_EQ(a.kind != 0, c.in_one);
    if (c.in_one) {
      EXPECT_EQ(a.at, c.at);
      kinds.push_back(a.kind);
    }
  }
  // Up and down in one plane, and the three axes, are all different.
  ASSERT_EQ(kinds.size(), 4u);
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    for (std::size_t j = i + 1; j < kinds.size(); ++j) {
      EXPECT_NE(kinds[i], kinds[j]) << i << " " << j;
    }
  }
}

// Facets on a wall z = 0.3 facing up, of corners spread as rounding
// spreads them, some facing down, some on a wall x = 0.3 and some leaning:
// the facets of one axis plane face the same way in it, and the tree's
// search that passes over a plane finds what Near() finds but those, in
// the same order.
TEST(FacetTreeTest, NearOffPlaneLeavesOutOnlyTheFacetsOfThePlane) {
  std::vector<Tri> facets;
  std::uint32_t h = 12345;
  auto next = [&h] {
    h = h * 1664525u + 1013904223u;
    return static_cast<float>(h >> 8) * 0x1p-24f;
  };
  for (int i = 0; i < 400; ++i) {
    const float x = next() * 10;
    const float y = next() * 10;
    const Vec3 a{x, y, 0.3f};
    const Vec3 b{x + next(), y + next() * 0.1f, 0.3f};
    const Vec3 c{x + next() * 0.1f, y + next(), 0.3f};
    switch (i % 8) {
      case 0:
        facets.push_back({a, c, b});
        break;
      case 1:
        facets.push_back({{{0.3f, x, y}, {0.3f, x + 1, y}, {0.3f, x, y + 1}}});
        break;
      case 2:
        facets.push_back({a, b, {c.x, c.y, 0.3f + next() * 1e-3f}});
        break;
      default:
        facets.push_back({a, b, c});
    }
  }
  std::vector<AxisPlane> planes;
  planes.reserve(facets.size());
  for (const Tri& t : facets) planes.push_back(AxisPlaneOf(FacetPlane(t), t));
  const FacetTree plain(facets);
  const FacetTree tree(facets, planes);
  std::size_t left_out = 0;
  for (std::size_t q = 0; q < facets.size(); ++q) {
    const FacetPlane pq(facets[q]);
    std::vector<std::uint32_t> near;
    plain.Near(facets[q], [&](std::uint32_t g) {
      if (planes[q].kind != 0 && planes[g] == planes[q]) {
        EXPECT_TRUE(
            FacingTheSameWayInPlane(FacetPlane(facets[g]), pq, facets[q]))
            << q << " " << g;
        ++left_out;
      } else {
        near.push_back(g);
      }
    });
    std::vector<std::uint32_t> off;
    tree.NearOffPlane(facets[q], planes[q],
                      [&](std::uint32_t g) { off.push_back(g); });
    EXPECT_EQ(off, near) << q;
    // Without the planes, the tree passes over nothing.
    std::vector<std::uint32_t> all;
    plain.NearOffPlane(facets[q], planes[q],
                       [&](std::uint32_t g) { all.push_back(g); });
    std::vector<std::uint32_t> found;
    plain.Near(facets[q], [&](std::uint32_t g) { found.push_back(g); });
    EXPECT_EQ(all, found) << q;
  }
  EXPECT_GT(left_out, facets.size());
}

}  // namespace
}  // namespace dorvik::simplify_internal
