// Consistency checks of a binary STL mesh, for the tests and the fuzz
// target: the file's layout, finite numbers, a closed and consistently
// oriented surface, normals that agree with the winding, and the volume
// that the surface encloses. It depends on nothing but the standard
// library and reports problems instead of asserting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dorvik::testing {

struct MeshCheckOptions {
  /// Require every edge to be shared by exactly two facets, once in each
  /// direction. When false, edges used by one facet only (holes) are
  /// allowed and counted, but an edge used more than twice, or twice in the
  /// same direction, is still a problem.
  bool closed = true;
  /// Require no edge to be used more than twice, or twice in the same
  /// direction. Only a mesh whose distinct vertices merged when rounded to
  /// 32 bits, as on a box too small for 32-bit floats, may break this
  /// without a fault.
  bool manifold = true;
  /// Allow records with a NaN or infinite number. They are counted and left
  /// out of the edge and normal checks and the volume; `closed` should then
  /// be false, since the facets beside them lose a neighbour.
  bool allow_non_finite = false;
  /// Require every normal that is not (0, 0, 0) to have unit length. Its
  /// direction is checked regardless.
  bool unit_normals = true;
  /// How many problems are described in full; all are counted.
  std::size_t max_problems = 8;
};

struct MeshReport {
  /// The facet count in the header.
  std::uint32_t count = 0;
  /// The facet records the file holds.
  std::uint64_t records = 0;
  /// Facets with two equal 32-bit vertices: distinct in 64 bits, they
  /// collapsed when rounded. They have no area and take no part in the
  /// edge check; not a problem in themselves.
  std::uint64_t collapsed = 0;
  /// Records with a NaN or an infinity.
  std::uint64_t non_finite = 0;
  /// Facets written with the normal (0, 0, 0).
  std::uint64_t zero_normals = 0;
  /// Distinct 32-bit vertices and undirected edges of the checked facets.
  std::uint64_t vertices = 0;
  std::uint64_t edges = 0;
  /// Edges used by one facet only.
  std::uint64_t open_edges = 0;
  /// Edges used by more than two facets or twice in the same direction.
  std::uint64_t bad_edges = 0;
  /// The signed volume enclosed, positive when the normals point outward,
  /// by the divergence theorem over the 32-bit vertices in 64-bit floats.
  double volume = 0;

  /// Every problem found, and the first ones described.
  std::uint64_t problem_count = 0;
  std::vector<std::string> problems;

  bool ok() const { return problem_count == 0; }
  /// The figures and the problems described, for a failure message.
  std::string Summary() const;
};

/// Checks the bytes of a binary STL file.
MeshReport CheckMesh(const std::uint8_t* data, std::size_t size,
                     const MeshCheckOptions& options = {});

/// Checks the binary STL file at `path`.
MeshReport CheckMeshFile(const std::string& path,
                         const MeshCheckOptions& options = {});

}  // namespace dorvik::testing
