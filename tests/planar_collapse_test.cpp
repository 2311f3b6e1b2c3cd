// The vertices inside flat walls along the axes, removed by edge collapses
// that keep the surface as it was.
#include "simplify/planar_collapse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "mesh/indexed_mesh.h"
#include "tests/support/indexed_stl.h"
#include "tests/support/mesh_check.h"

namespace dorvik::simplify_internal {
namespace {

using Point = std::array<float, 3>;
using Triangle = std::array<std::uint32_t, 3>;
using Lattice = std::array<int, 3>;

// A box of n[0] x n[1] x n[2] squares of side `step` from `origin`, each
// square of its walls cut in two along a diagonal that turns from square to
// square as marching cubes' do, facing out; a corner shared by walls is one
// vertex.
struct GriddedBox {
  IndexedMesh mesh;
  std::map<Lattice, std::uint32_t> index;
  std::array<int, 3> n;

  GriddedBox(std::array<int, 3> squares, Point origin, float step)
      : n(squares) {
    for (int k = 0; k < 3; ++k) {
      for (int far = 0; far < 2; ++far) Wall(k, far, origin, step);
    }
  }

  std::uint32_t Vertex(const Lattice& l, const Point& origin, float step) {
    const auto [it, added] =
        index.try_emplace(l, static_cast<std::uint32_t>(mesh.vertices.size()));
    if (added) {
      mesh.vertices.push_back({origin[0] + step * static_cast<float>(l[0]),
                               origin[1] + step * static_cast<float>(l[1]),
                               origin[2] + step * static_cast<float>(l[2])});
    }
    return it->second;
  }

  void Wall(int k, int far, const Point& origin, float step) {
    const int a = (k + 1) % 3;
    const int b = (k + 2) % 3;
    for (int i = 0; i < n[a]; ++i) {
      for (int j = 0; j < n[b]; ++j) {
        std::uint32_t q[2][2];
        for (int di = 0; di < 2; ++di) {
          for (int dj = 0; dj < 2; ++dj) {
            Lattice l{};
            l[k] = far * n[k];
            l[a] = i + di;
            l[b] = j + dj;
            q[di][dj] = Vertex(l, origin, step);
          }
        }
        // Seen from outside, counterclockwise: from +k on the far wall.
        std::array<Triangle, 2> t =
            (i + j) % 2 == 0
                ? std::array<Triangle, 2>{{{q[0][0], q[1][0], q[1][1]},
                                           {q[0][0], q[1][1], q[0][1]}}}
                : std::array<Triangle, 2>{{{q[0][0], q[1][0], q[0][1]},
                                           {q[1][0], q[1][1], q[0][1]}}};
        for (Triangle& f : t) {
          if (far == 0) std::swap(f[1], f[2]);
          mesh.triangles.push_back(f);
        }
      }
    }
  }
};

double Volume(const IndexedMesh& mesh) {
  const std::vector<std::uint8_t> bytes = testing::StlBytes(mesh);
  return testing::CheckMesh(bytes.data(), bytes.size()).volume;
}

double Thin(const IndexedMesh& mesh) {
  float largest = 0;
  for (const Point& p : mesh.vertices) {
    for (float c : p) largest = std::max(largest, std::fabs(c));
  }
  return 16 * FLT_EPSILON * largest;
}

// The least distance of a facet's corner from the line through the other
// two, over the facets of `mesh`.
double Thinnest(const IndexedMesh& mesh) {
  double least = INFINITY;
  for (const Triangle& t : mesh.triangles) {
    std::array<std::array<double, 3>, 3> p;
    for (int c = 0; c < 3; ++c) {
      for (int k = 0; k < 3; ++k) p[c][k] = mesh.vertices[t[c]][k];
    }
    for (int c = 0; c < 3; ++c) {
      const auto& o = p[c];
      const auto& u = p[(c + 1) % 3];
      const auto& v = p[(c + 2) % 3];
      const std::array<double, 3> e{v[0] - u[0], v[1] - u[1], v[2] - u[2]};
      const std::array<double, 3> w{o[0] - u[0], o[1] - u[1], o[2] - u[2]};
      const std::array<double, 3> x{e[1] * w[2] - e[2] * w[1],
                                    e[2] * w[0] - e[0] * w[2],
                                    e[0] * w[1] - e[1] * w[0]};
      least = std::min(least,
                       std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]) /
                           std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]));
    }
  }
  return least;
}

// The directed edges whose reverse no facet uses.
std::set<std::pair<std::uint32_t, std::uint32_t>> OpenEdges(
    const std::vector<Triangle>& triangles) {
  std::set<std::pair<std::uint32_t, std::uint32_t>> edges;
  for (const Triangle& t : triangles) {
    for (int k = 0; k < 3; ++k) edges.insert({t[k], t[(k + 1) % 3]});
  }
  std::set<std::pair<std::uint32_t, std::uint32_t>> open;
  for (const auto& [a, b] : edges) {
    if (!edges.contains({b, a})) open.insert({a, b});
  }
  return open;
}

std::set<std::uint32_t> Used(const std::vector<Triangle>& triangles) {
  std::set<std::uint32_t> used;
  for (const Triangle& t : triangles) used.insert(t.begin(), t.end());
  return used;
}

// Every wall of a closed box loses all of its inner vertices: each becomes
// the B - 2 facets of the polygon of its B vertices on the box's edges.
// The box stays closed and oriented, of the same volume, with no facet
// thinner than asked, however the walls are sized and placed.
TEST(CollapsePlanarTest, WallsOfABoxLoseTheirInnerVertices) {
  struct Case {
    const char* name;
    std::array<int, 3> n;
    Point origin;
    float step;
  };
  const Case cases[] = {
      {"a cube", {6, 6, 6}, {0, 0, 0}, 1},
      {"a slab, far from the origin",
       {20, 13, 2},
       {50.3f, -47.9f, 49.1f},
       0.37f},
      {"one square thick", {9, 1, 5}, {-3.1f, 2.2f, 0.7f}, 0.088f},
      {"fine, far out", {40, 37, 3}, {53.1f, 46.7f, -52.9f}, 0.0883f},
  };
  PlanarWorkspace w;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const GriddedBox box(c.n, c.origin, c.step);
    std::vector<Triangle> triangles = box.mesh.triangles;
    const std::vector<std::uint8_t> held(box.mesh.vertices.size(), 0);
    const std::size_t removed =
        CollapsePlanar(box.mesh.vertices, held, triangles, Thin(box.mesh), w);
    // The vertices on the box's edges: two coordinates at an end.
    std::size_t on_edges = 0;
    for (const auto& [l, v] : box.index) {
      int ends = 0;
      for (int k = 0; k < 3; ++k) {
        ends += (l[k] == 0 || l[k] == c.n[k]) ? 1 : 0;
      }
      on_edges += ends >= 2 ? 1 : 0;
    }
    EXPECT_EQ(removed, box.mesh.vertices.size() - on_edges);
    EXPECT_EQ(Used(triangles).size(), on_edges);
    std::size_t facets = 0;
    for (int k = 0; k < 3; ++k) {
      const int a = c.n[(k + 1) % 3];
      const int b = c.n[(k + 2) % 3];
      facets += static_cast<std::size_t>(2 * (2 * (a + b) - 2));
    }
    EXPECT_EQ(triangles.size(), facets);
    IndexedMesh out{
        .name = "", .vertices = box.mesh.vertices, .triangles = triangles};
    const std::vector<std::uint8_t> bytes = testing::StlBytes(out);
    const testing::MeshReport report =
        testing::CheckMesh(bytes.data(), bytes.size());
    EXPECT_TRUE(report.ok()) << report.Summary();
    EXPECT_NEAR(report.volume, Volume(box.mesh),
                1e-9 * std::fabs(Volume(box.mesh)));
    EXPECT_EQ(testing::CountFlatFacets(out), 0u);
    EXPECT_EQ(testing::CountSpoiltOnGrid(out, 0x1p-20), 0u);
    EXPECT_GT(Thinnest(out), Thin(box.mesh));
    // The facets made are listed, each once, and none is one as given.
    const std::set<Triangle> given(box.mesh.triangles.begin(),
                                   box.mesh.triangles.end());
    std::set<std::uint32_t> made(w.made.begin(), w.made.end());
    EXPECT_EQ(made.size(), w.made.size());
    for (std::size_t f = 0; f < triangles.size(); ++f) {
      EXPECT_NE(made.contains(static_cast<std::uint32_t>(f)),
                given.contains(triangles[f]))
          << f;
    }
  }
}

// Held vertices stay, with the edges between them that only one facet
// uses, and take in no other; a vertex whose facets leave the wall's plane
// stays, and so do the facets round it; nothing changes where no facet
// lies in a plane along an axis.
TEST(CollapsePlanarTest, KeepsWhatIsHeldAndWhatLeavesThePlane) {
  GriddedBox box({8, 8, 8}, {1.5f, 2.5f, -3.5f}, 0.5f);
  const std::size_t n = box.mesh.vertices.size();
  // An open wall: the facets of the top alone, its rim held.
  std::vector<Triangle> top;
  for (const Triangle& t : box.mesh.triangles) {
    bool up = true;
    for (std::uint32_t v : t) up &= box.mesh.vertices[v][2] == -3.5f + 4;
    if (up) top.push_back(t);
  }
  std::vector<std::uint8_t> held(n, 0);
  for (const auto& [l, v] : box.index) {
    const bool rim = l[0] == 0 || l[0] == 8 || l[1] == 0 || l[1] == 8;
    held[v] = rim ? 1 : 0;
  }
  PlanarWorkspace w;
  std::vector<Triangle> wall = top;
  // A held vertex takes in none: the last inner vertex has nowhere to go.
  EXPECT_EQ(CollapsePlanar(box.mesh.vertices, held, wall, Thin(box.mesh), w),
            7u * 7u - 1);
  EXPECT_EQ(OpenEdges(wall), OpenEdges(top));
  EXPECT_EQ(wall.size(), 32u - 2u + 2u);

  // A bump: the middle of the top raised, and its ring with it out of the
  // plane of the rest.
  IndexedMesh bumped = box.mesh;
  const std::uint32_t middle = box.index.at({4, 4, 8});
  bumped.vertices[middle][2] += 0.25f;
  std::vector<Triangle> round_bump;
  for (const Triangle& t : bumped.triangles) {
    if (std::count(t.begin(), t.end(), middle) == 1) round_bump.push_back(t);
  }
  std::vector<Triangle> triangles = bumped.triangles;
  const std::vector<std::uint8_t> none(n, 0);
  CollapsePlanar(bumped.vertices, none, triangles, Thin(bumped), w);
  const std::set<Triangle> out(triangles.begin(), triangles.end());
  for (const Triangle& t : round_bump) EXPECT_TRUE(out.contains(t));
  IndexedMesh result{
      .name = "", .vertices = bumped.vertices, .triangles = triangles};
  EXPECT_NEAR(Volume(result), Volume(bumped), 1e-9 * Volume(bumped));
  EXPECT_EQ(testing::CountFlatFacets(result), 0u);

  // Nothing to do: no facet in a plane along an axis.
  IndexedMesh turned = box.mesh;
  for (Point& p : turned.vertices) {
    p = {p[0] + 0.01f * p[2], p[1] + 0.013f * p[0], p[2] + 0.017f * p[1]};
  }
  triangles = turned.triangles;
  const std::vector<Triangle> before = triangles;
  EXPECT_EQ(CollapsePlanar(turned.vertices, none, triangles, Thin(turned), w),
            0u);
  EXPECT_EQ(triangles, before);
}

// A collapse that keeps every facet facing the right way can still make
// one too thin to print or slice: here v, the middle of a fan in one plane
// on a fine lattice far from the origin, goes first into u, which would
// turn (v, a, b) into (u, a, b) with b a third of a lattice step off the
// line from u through a. It goes into a instead, its other nearest
// neighbour, whose facets are wide.
TEST(CollapsePlanarTest, RefusesACollapseThatMakesAThinFacet) {
  const Point origin{100.25f, -99.5f, 97.0f};
  const float step = 0x1p-14f;
  // v, then its ring counterclockwise: u, a, b, c; u and a equally near.
  const std::array<std::array<int, 2>, 5> lattice{
      {{0, 0}, {-40, 0}, {0, -40}, {40, -79}, {40, 40}}};
  IndexedMesh fan;
  for (const auto& [i, j] : lattice) {
    fan.vertices.push_back({origin[0] + step * static_cast<float>(i),
                            origin[1] + step * static_cast<float>(j),
                            origin[2]});
  }
  fan.triangles = {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 1}};
  const double thin = Thin(fan);
  ASSERT_GT(Thinnest(fan), thin);
  std::vector<Triangle> triangles = fan.triangles;
  const std::vector<std::uint8_t> held(fan.vertices.size(), 0);
  PlanarWorkspace w;
  EXPECT_EQ(CollapsePlanar(fan.vertices, held, triangles, thin, w), 1u);
  EXPECT_EQ(Used(triangles), (std::set<std::uint32_t>{1, 2, 3, 4}));
  const IndexedMesh out{
      .name = "", .vertices = fan.vertices, .triangles = triangles};
  EXPECT_GT(Thinnest(out), thin);
  EXPECT_EQ(OpenEdges(triangles), OpenEdges(fan.triangles));
}

}  // namespace
}  // namespace dorvik::simplify_internal
