// Removing the vertices of a mesh that lie inside a flat wall along an
// axis, where marching cubes leaves a regular grid of facets in one plane
// of constant x, y or z: most of a box's surface.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace dorvik::simplify_internal {

/// What CollapsePlanar() keeps from one call to the next on one thread:
/// the room its tables take.
struct PlanarWorkspace {
  std::vector<std::uint8_t> alive;
  std::vector<std::int8_t> axis;    // of each vertex's plane, or -1
  std::vector<std::int8_t> side;    // which way its facets face in it
  std::vector<std::uint32_t> head;  // of each vertex's list of corners
  std::vector<std::uint32_t> tail;
  std::vector<std::uint32_t> next;    // of each corner, 3 * facet + k
  std::vector<std::uint32_t> degree;  // each vertex's living facets
  std::vector<std::uint32_t> stamp;   // the ring a vertex is in, by epoch
  std::vector<std::uint32_t> place;   // its place in that ring
  std::uint32_t epoch = 0;
  std::vector<std::uint32_t> star;   // facets round the vertex at hand
  std::vector<std::uint32_t> ring;   // their corners after it, in turn
  std::vector<std::uint32_t> facet;  // v's facets in their turn round it
  std::vector<std::uint32_t> cycle;  // the corner after v in each
  std::vector<double> xy;            // those corners in the plane
  std::vector<double> key;           // their squared distances from v
  std::vector<std::uint32_t> order;  // the ring's places, as tried
  /// After a call: the places in the result of the facets it made.
  std::vector<std::uint32_t> made;
};

/// Removes, by edge collapses, vertices of `triangles` (indices into `at`)
/// that are not held (`held[v]` == 0) and all of whose facets lie in one
/// plane of constant x, y or z, exactly as 32-bit floats, facing one way.
/// A vertex v goes into a neighbour u, itself not held, only when every facet
/// of v's that does not hold u, with u for v, still faces the same way in the
/// plane with its third corner more than `thin` from the line of the other two,
/// and u and v have no neighbour in common but the two beside their edge:
/// the new facets then cover exactly what v's facets covered, so the
/// surface is the same set of points, closed and oriented as it was, with
/// no edge made twice and no facet of no area made. The facets left keep
/// their order; the result depends on the mesh alone, and `w.made` lists
/// where in it the new facets are. Returns the vertices removed.
std::size_t CollapsePlanar(std::span<const std::array<float, 3>> at,
                           std::span<const std::uint8_t> held,
                           std::vector<std::array<std::uint32_t, 3>>& triangles,
                           double thin, PlanarWorkspace& w);

}  // namespace dorvik::simplify_internal
