// Indexed meshes for the tests and the benchmarks: welding the facets of a
// binary STL file into an indexed mesh, writing one back as STL bytes, and
// finding facets that cross each other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "mesh/indexed_mesh.h"
#include "solid/solid.h"

namespace dorvik::testing {

/// The facets of the binary STL file `bytes` sharing their vertices: equal
/// 32-bit corners are one vertex, numbered in the order they first appear;
/// then the corners on edges used by one facet only are welded to such a
/// corner within a few units in the last place, which is how two cubes
/// that interpolated one grid edge from opposite ends may differ, and the
/// facets this collapses are dropped. Runs on `threads` threads; the mesh
/// is the same for any number.
IndexedMesh WeldStl(const std::uint8_t* bytes, std::size_t size,
                    unsigned threads = 1);

/// The binary STL file of `mesh`, each facet's record as the export
/// encodes it.
std::vector<std::uint8_t> StlBytes(const IndexedMesh& mesh);

/// Pairs of facets, at most `most`, that cross each other: an edge of one
/// passes through the inside of the other, or, lying in one plane, they
/// overlap. Facets that share a corner or an edge cross only where they
/// meet beyond it. A bounding-volume tree over the facets finds the
/// candidates.
std::vector<std::pair<std::uint32_t, std::uint32_t>> FindCrossings(
    const IndexedMesh& mesh, std::size_t most = 16);

/// The largest |field| of `solid` at the vertices of `mesh` and at the
/// centroids of its facets, each centroid the mean of its 32-bit corners in
/// 64-bit floats. A NaN field counts as infinite.
struct FieldError {
  double vertices = 0;
  double centroids = 0;
};
FieldError MeasureFieldError(const IndexedMesh& mesh, const Solid& solid,
                             unsigned threads = 1);

/// The facets of `mesh` whose three corners lie exactly on one line, in
/// their 32-bit coordinates: facets of no area, with no normal.
std::size_t CountFlatFacets(const IndexedMesh& mesh);

/// The facets of `mesh` that its corners rounded to the nearest multiples
/// of `grid` put on one line or turn over, as a reader that merges
/// vertices on a grid does (OpenSCAD's import, on one of 2^-20). The
/// corners must lie within 2^30 grid steps of the origin.
std::size_t CountSpoiltOnGrid(const IndexedMesh& mesh, double grid);

}  // namespace dorvik::testing
