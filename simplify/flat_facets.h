// Facets of no area in a closed mesh, and how they are mended.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "parallel/thread_team.h"

namespace dorvik::simplify_internal {

/// Mends the facets of no area of a closed, consistently oriented mesh:
/// those whose corners lie exactly on one line (see Collinear()), as edge
/// collapses along a straight row of vertices leave them. Such a facet adds
/// nothing to the surface but has no normal, and some readers refuse a
/// file that holds one. Facet (a, b, c), b between a and c, shares its
/// longest edge, c -> a, with the facet (a, c, d) beyond it; the two become
/// (a, b, d) and (b, c, d), the facet beyond cut at b. They cover what the
/// two covered, in one plane and facing the same way, with the edges round
/// them as they were and every vertex where it was: the mesh stays closed,
/// oriented and where it was, and crosses itself nowhere it did not, and
/// neither new facet has its corners on one line, d
/// being off the line of a and c; b - d must be a new edge. A facet whose
/// facet beyond is of no area too, as along a fan of them on one row,
/// waits until that one is mended, unless they share their longest edge
/// (d between a and c): then the two are cut all the same, into two facets
/// of no area whose longest edges, shorter, are outer edges. Three such
/// facets round a vertex p, (p, x, y), (p, y, z) and
/// (p, z, x), whose longest edges all run inside them, are a pocket that
/// no flip mends: they become the one facet (x, y, z), mended in turn, and
/// p is left unused. A facet with two corners in one place, or one whose
/// facet beyond stays of no area, is left as it is. The facets are found
/// on the threads of `team` and mended in their order on the calling one:
/// the result is the same for any number of threads. Returns the facets of
/// no area left.
///
/// When `thin` > 0, a facet whose corner opposite its longest edge lies
/// within `thin` of that edge's line, and farther than `thin` from both its
/// ends, is mended the same way: rounding to 32 bits leaves such facets
/// where a row was straight, and a reader that rounds the corners again,
/// as OpenSCAD does to a grid of 2^-20, may turn them over or flatten them.
/// Mending one moves the surface by at most `thin`.
std::size_t MendFlatFacets(std::span<const std::array<float, 3>> vertices,
                           std::vector<std::array<std::uint32_t, 3>>& triangles,
                           parallel_internal::ThreadTeam& team,
                           double thin = 0);

}  // namespace dorvik::simplify_internal
