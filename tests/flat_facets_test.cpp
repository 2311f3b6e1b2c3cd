// Facets whose corners lie on one line: the exact test, and the mending
// of a closed mesh's such facets.
#include "simplify/flat_facets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "mesh/indexed_mesh.h"
#include "simplify/facet_crossing.h"
#include "tests/support/indexed_stl.h"
#include "tests/support/mesh_check.h"

namespace dorvik::simplify_internal {
namespace {

using Point = std::array<float, 3>;

// Exactly on one line or not, in every order of the three corners, where
// doubles would round the differences or their products the wrong way.
TEST(CollinearTest, TellsExactlyInEveryOrder) {
  const float tiny = std::ldexp(1.0f, -60);        // far below 1's last place
  const float least = std::nextafter(0.0f, 1.0f);  // the least subnormal
  const float big = 3e38f;
  struct Case {
    const char* name;
    std::array<Point, 3> p;
    bool collinear;
  };
  const Case cases[] = {
      {"a facet", {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}, false},
      {"a row on a wall", {{{0, 0, 1}, {1, 0, 1}, {2.5f, 0, 1}}}, true},
      {"a slanting row", {{{1, 2, 3}, {2, 4, 6}, {3.5f, 7, 10.5f}}}, true},
      {"two in one place", {{{1, 2, 3}, {1, 2, 3}, {5, -5, 5}}}, true},
      {"one point", {{{1, 2, 3}, {1, 2, 3}, {1, 2, 3}}}, true},
      {"off the row by one unit in the last place",
       {{{0, 0, 0}, {1, 1, 0}, {2, std::nextafter(2.0f, 3.0f), 0}}},
       false},
      {"off by less than the differences' rounding in doubles",
       {{{tiny, 0, 0}, {1, 1, 0}, {2, 2, 0}}},
       false},
      {"off by as little out of the plane",
       {{{0, 0, tiny}, {1, 0, 1}, {2, 0, 2}}},
       false},
      {"across the float range",
       {{{-big, -big, 0}, {0, 0, 0}, {big, big, 0}}},
       true},
      {"across it, off by a last place",
       {{{-big, -big, 0}, {0, 0, 0}, {big, std::nextafter(big, FLT_MAX), 0}}},
       false},
      {"subnormal, on a row",
       {{{0, 0, 0}, {least, least, 0}, {2 * least, 2 * least, 0}}},
       true},
      {"subnormal, a facet",
       {{{0, 0, 0}, {least, 0, 0}, {0, least, 0}}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<int, 3> order = {0, 1, 2};
    do {
      EXPECT_EQ(Collinear(c.p[order[0]], c.p[order[1]], c.p[order[2]]),
                c.collinear)
          << order[0] << order[1] << order[2];
    } while (std::next_permutation(order.begin(), order.end()));
  }
}

// A tetrahedron whose face (A, C, B) is cut at P1 and P2, on its edge
// A -> C, with the crack between the cut face and the face across A - C
// filled by two facets of no area, (A, P2, P1) and (A, C, P2): the first
// can be mended only once the second is. Or, with P1 at A's place and no
// P2, the facets (A, C, P1) and (A, P1, B) with two corners in one place,
// which are left as they are.
struct Mesh {
  std::vector<Point> vertices;
  std::vector<std::array<std::uint32_t, 3>> triangles;
};
enum : std::uint32_t { A, B, C, D, P1, P2 };
Mesh Fan() {
  return {{{0, 0, 0}, {2, -3, 0}, {4, 0, 0}, {2, 1, 3}, {1, 0, 0}, {3, 0, 0}},
          {{A, P2, P1},
           {A, D, C},
           {A, B, D},
           {B, C, D},
           {A, P1, B},
           {P1, P2, B},
           {A, C, P2},
           {P2, C, B}}};
}
// The fan with (A, C, P2) a pocket round Q, beyond C on the row: every
// longest edge of its three facets runs inside it.
Mesh Pocket() {
  Mesh m = Fan();
  m.vertices.push_back({5, 0, 0});
  constexpr std::uint32_t kQ = 6;
  m.triangles[6] = {kQ, A, C};
  m.triangles.push_back({kQ, C, P2});
  m.triangles.push_back({kQ, P2, A});
  return m;
}
// The tetrahedron A, B, T, L with its edge A - B left out: the face A, B,
// T cut at C and the face B, A, L at D, both on A - B, and the two facets
// of no area between them, (A, B, C) and (B, A, D), sharing their longest
// edge.
Mesh Pair() {
  enum : std::uint32_t { kA, kB, kC, kD, kT, kL };
  return {{{0, 0, 0}, {4, 0, 0}, {1, 0, 0}, {3, 0, 0}, {2, 1, 1}, {2, 1, -1}},
          {{kA, kB, kC},
           {kB, kA, kD},
           {kA, kC, kT},
           {kC, kB, kT},
           {kD, kA, kL},
           {kB, kD, kL},
           {kT, kB, kL},
           {kL, kA, kT}}};
}
Mesh TwoInOnePlace() {
  return {
      {{0, 0, 0}, {2, -3, 0}, {4, 0, 0}, {2, 1, 3}, {0, 0, 0}},
      {{A, D, C}, {A, B, D}, {B, C, D}, {A, P1, B}, {P1, C, B}, {A, C, P1}}};
}

testing::MeshReport Check(const Mesh& m) {
  IndexedMesh indexed;
  indexed.vertices = m.vertices;
  indexed.triangles = m.triangles;
  const std::vector<std::uint8_t> bytes = testing::StlBytes(indexed);
  return testing::CheckMesh(bytes.data(), bytes.size());
}

TEST(MendFlatFacetsTest, CutsTheFacetBeyondAndLeavesWhatItCannotMend) {
  struct Case {
    const char* name;
    Mesh (*mesh)();
    std::size_t flat_before;
    std::size_t left;
    std::size_t facets_after;
    double volume;
  };
  const double tetrahedron = 4.0 * 3 * 3 / 6;  // base 4 x 3 / 2, height 3
  const Case cases[] = {
      {"a fan on one row", Fan, 2, 0, 8, tetrahedron},
      {"a pocket at the end of the row", Pocket, 4, 0, 8, tetrahedron},
      {"a pair sharing their longest edge", Pair, 2, 0, 8, 4.0 / 3},
      {"two corners in one place", TwoInOnePlace, 2, 2, 6, tetrahedron},
  };
  for (const Case& c : cases) {
    for (unsigned threads : {1u, 3u}) {
      SCOPED_TRACE(::testing::Message()
                   << c.name << ", " << threads << " threads");
      Mesh m = c.mesh();
      const testing::MeshReport before = Check(m);
      ASSERT_EQ(before.problem_count, 0u) << before.Summary();
      auto flat = [&m] {
        return std::count_if(
            m.triangles.begin(), m.triangles.end(), [&m](const auto& t) {
              return Collinear(m.vertices[t[0]], m.vertices[t[1]],
                               m.vertices[t[2]]);
            });
      };
      ASSERT_EQ(flat(), static_cast<std::ptrdiff_t>(c.flat_before));
      const Mesh input = m;
      parallel_internal::ThreadTeam team(threads);
      EXPECT_EQ(MendFlatFacets(m.vertices, m.triangles, team), c.left);
      EXPECT_EQ(flat(), static_cast<std::ptrdiff_t>(c.left));
      EXPECT_EQ(m.triangles.size(), c.facets_after);
      const testing::MeshReport after = Check(m);
      EXPECT_TRUE(after.ok()) << after.Summary();
      EXPECT_NEAR(after.volume, c.volume, 1e-12);
      if (c.left == c.flat_before) {
        EXPECT_EQ(m.triangles, input.triangles);
      }
    }
  }
}

// The fan with P1 and P2 a ten-millionth off the row, as rounding leaves
// a row that was straight: not on one line, so mended only when facets so
// thin are asked for, and then none is left that thin.
TEST(MendFlatFacetsTest, MendsThinFacetsWhenAsked) {
  auto thinnest = [](const Mesh& m) {
    double least = std::numeric_limits<double>::infinity();
    for (const auto& t : m.triangles) {
      std::array<std::array<double, 3>, 3> p{};
      for (std::size_t k = 0; k < 3; ++k) {
        for (std::size_t i = 0; i < 3; ++i) p[k][i] = m.vertices[t[k]][i];
      }
      double longest = 0;
      std::array<double, 3> u{};
      std::array<double, 3> v{};
      for (std::size_t k = 0; k < 3; ++k) {
        double e = 0;
        for (std::size_t i = 0; i < 3; ++i) {
          const double d = p[(k + 1) % 3][i] - p[k][i];
          e += d * d;
        }
        longest = std::max(longest, std::sqrt(e));
      }
      for (std::size_t i = 0; i < 3; ++i) {
        u[i] = p[1][i] - p[0][i];
        v[i] = p[2][i] - p[0][i];
      }
      const double twice_area =
          std::hypot(u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                     u[0] * v[1] - u[1] * v[0]);
      least = std::min(least, twice_area / longest);
    }
    return least;
  };
  Mesh m = Fan();
  m.vertices[P1][1] = 1e-7f;
  m.vertices[P2][1] = -1e-7f;
  ASSERT_TRUE(Check(m).ok());
  const Mesh input = m;
  parallel_internal::ThreadTeam team(2);
  EXPECT_EQ(MendFlatFacets(m.vertices, m.triangles, team), 0u);
  EXPECT_EQ(m.triangles, input.triangles);
  ASSERT_LT(thinnest(m), 1e-6);

  const double thin = 1e-5;
  EXPECT_EQ(MendFlatFacets(m.vertices, m.triangles, team, thin), 0u);
  EXPECT_EQ(m.triangles.size(), input.triangles.size());
  EXPECT_GT(thinnest(m), thin);
  const testing::MeshReport after = Check(m);
  EXPECT_TRUE(after.ok()) << after.Summary();
  EXPECT_NEAR(after.volume, 6, 1e-5);
}

// Many copies of the fixtures side by side, so that the facets are found
// in many chunks: one thread, a few and more threads than chunks mend them
// all, to the same mesh.
TEST(MendFlatFacetsTest, TheSameOnAnyThreads) {
  Mesh many;
  constexpr int kCopies = 1500;
  float along = 0;
  for (int copy = 0; copy < kCopies; ++copy) {
    for (Mesh (*make)() : {Fan, Pocket, Pair}) {
      const Mesh m = make();
      const auto first = static_cast<std::uint32_t>(many.vertices.size());
      along += 8;  // exact: small integers
      for (Point p : m.vertices) {
        p[1] += along;
        many.vertices.push_back(p);
      }
      for (auto t : m.triangles) {
        for (auto& v : t) v += first;
        many.triangles.push_back(t);
      }
    }
  }
  ASSERT_GT(many.triangles.size(), 3 * 8192u);
  Mesh expected;
  for (unsigned threads : {1u, 3u, 64u}) {
    SCOPED_TRACE(::testing::Message() << threads << " threads");
    Mesh m = many;
    parallel_internal::ThreadTeam team(threads);
    EXPECT_EQ(MendFlatFacets(m.vertices, m.triangles, team, 1e-6), 0u);
    EXPECT_EQ(m.triangles.size(), 3u * 8 * kCopies);
    if (threads == 1) {
      expected = m;
      EXPECT_TRUE(Check(m).ok()) << Check(m).Summary();
    } else {
      EXPECT_EQ(m.triangles, expected.triangles);
    }
  }
}

}  // namespace
}  // namespace dorvik::simplify_internal
