// Marching cubes over an octree: the emptiness test skips cubes that the
// surface cannot reach, and each leaf cube left is meshed with the standard
// tables. Meshing a cube is a pure function of the solid, the grid and the
// cube: the same facets, in the same order, on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "mesh/grid.h"
#include "mesh/mesh.h"
#include "mesh/tables.h"
#include "parallel/mapped_array.h"
#include "solid/field_program.h"
#include "solid/solid.h"

namespace dorvik::mesh_internal {

/// A triangle whose normal, by the right-hand rule from A over B to C,
/// points out of the solid: the facet the public stage hands its encoders.
using Facet = MeshFacet;

/// The name of a mesh vertex: the grid corner it sits on, when the surface
/// passes through a corner, or else the grid edge it lies on. Every leaf
/// cube that meets the vertex gives it the same name, so a format that
/// shares vertices between facets knows them by it. Corners are counted in
/// leaf cubes from the grid's origin, 21 bits an axis: the octree may be at
/// most kMaxKeyedLevel deep.
using VertexKey = std::uint64_t;
inline constexpr unsigned kMaxKeyedLevel = 21;

/// What a key names: the edge from its corner toward +x, +y or +z, or the
/// corner itself.
enum class KeyKind : unsigned {
  kEdgeX = 0,
  kEdgeY = 1,
  kEdgeZ = 2,
  kCorner = 3
};

inline VertexKey MakeKey(std::int64_t x, std::int64_t y, std::int64_t z,
                         KeyKind kind) {
  return static_cast<VertexKey>(x) << 44 | static_cast<VertexKey>(y) << 23 |
         static_cast<VertexKey>(z) << 2 | static_cast<VertexKey>(kind);
}
inline KeyKind KindOf(VertexKey key) { return static_cast<KeyKind>(key & 3); }
/// The corner of a key, in leaf cubes from the grid's origin.
inline std::array<std::int64_t, 3> CornerOf(VertexKey key) {
  constexpr VertexKey kMask = (VertexKey{1} << 21) - 1;
  return {static_cast<std::int64_t>(key >> 44 & kMask),
          static_cast<std::int64_t>(key >> 23 & kMask),
          static_cast<std::int64_t>(key >> 2 & kMask)};
}

/// The keys of a facet's vertices A, B and C: the vertex numbers of the
/// public stage.
using FacetKeys = MeshFacetVertices;

/// The most facets a mesher hands a sink at once.
inline constexpr std::size_t kFacetBatch = 1024;

/// True when each vertex coordinate of facets[0, n) is a finite float once
/// rounded.
bool FiniteAsFloats(const Facet* facets, std::size_t n);

/// Where a mesher puts the facets it makes, in order, a batch at a time.
class FacetSink {
 public:
  virtual ~FacetSink() = default;
  /// True when Take wants the vertices' keys; they cost a little to make.
  virtual bool WantsKeys() const { return false; }
  /// Takes facets[0, n), n at most kFacetBatch, and, when wanted, their
  /// keys (else `keys` is null).
  virtual void Take(const Facet* facets, const FacetKeys* keys,
                    std::size_t n) = 0;
};

/// Counts kept while meshing.
struct MeshStats {
  /// Points at which the field was evaluated.
  std::uint64_t evaluations = 0;
  /// Boxes over which the field was bounded (FieldProgram::Restrict): each
  /// runs the program once on intervals instead of on points.
  std::uint64_t bounds = 0;
};

/// The most facets one leaf cube yields.
inline constexpr int kMaxLeafFacets = 5;

/// Meshes one leaf cube from its corner points and distances, in corner
/// order, into `out` in the order of its triangle-table row; returns how
/// many facets it made.
int MeshLeaf(const std::array<Vec3, 8>& points,
             const std::array<double, 8>& distances,
             Facet (&out)[kMaxLeafFacets]);

/// The same, appending the facets to `out`.
void MeshLeaf(const std::array<Vec3, 8>& points,
              const std::array<double, 8>& distances, std::vector<Facet>& out);

/// The same, with the keys of the facets' vertices for the leaf cube whose
/// first corner is `corner`, in leaf cubes from the grid's origin.
int MeshLeaf(const std::array<Vec3, 8>& points,
             const std::array<double, 8>& distances,
             const std::array<std::int64_t, 3>& corner,
             Facet (&out)[kMaxLeafFacets], FacetKeys (&keys)[kMaxLeafFacets]);

/// A leaf cube of a grid: its corners' distances, in corner order, and the
/// coordinates of its lower and upper faces across x, y and z.
struct LeafCorners {
  double d[8];
  double x[2];
  double y[2];
  double z[2];
};

/// MeshLeaf for the leaf cube whose corners are those of `leaf`, made
/// another way: the same facets, bit for bit, faster.
int MeshGridLeaf(const LeafCorners& leaf, Facet (&out)[kMaxLeafFacets]);

/// True when the emptiness test lets `cube` be skipped with all it holds:
/// the distance at its centre is at least half its diagonal. A NaN distance
/// never lets a cube be skipped.
bool IsEmpty(const Solid& solid, const Grid& grid, const Cube& cube,
             MeshStats& stats);

/// The child of `cube` at corner c.
inline Cube Child(const Cube& cube, int c) {
  const std::int64_t half = std::int64_t{1} << (cube.level - 1);
  Cube child{cube.base, cube.level - 1};
  for (int axis = 0; axis < 3; ++axis) {
    child.base[axis] += half * kCornerOffset[c][axis];
  }
  return child;
}

/// Meshes subtrees of the octree, each cube with all it holds, appending
/// the facets of its leaf cubes in depth-first order, children in corner
/// order. A subtree is walked level by level: the emptiness tests of all
/// the cubes of one level are evaluated together, down to the cubes of
/// level 2; then the leaf corners of those kept, each once; then the
/// emptiness tests of the leaf cubes the surface crosses, and those kept
/// are meshed in order. The facets and their order are those of a
/// depth-first walk that tests every cube: a leaf cube that the surface
/// does not cross makes no facet whatever its test says, so that test is
/// left out. A cube's centre is a leaf corner from level 2 up, and is
/// evaluated once for both. The field program is pruned for the subtree's
/// box first (solid_internal::FieldProgram::Restrict), which changes no bit,
/// and a subtree whose bounds there show that the surface crosses none of
/// its leaf cubes is not walked: none would make a facet. So are the kept
/// cubes of level 2 whose bounds show the same, bounded many at once
/// (FieldProgram::Bounds) before their leaf corners are evaluated: those
/// likely to be dropped, by the distance at their centre. A mesher holds no
/// state between calls but its working space, and one mesher is used by one
/// thread at a time.
class SubtreeMesher {
 public:
  /// A mesher for cubes of at most `max_level`, which is at most 16.
  SubtreeMesher(const Solid& solid, const Grid& grid, unsigned max_level);

  /// Meshes `cube`, appending its facets to `out`.
  void Mesh(const Cube& cube, std::vector<Facet>& out);

  /// Meshes a cube that has passed its emptiness test already, handing its
  /// facets to `sink` in batches.
  void MeshKept(const Cube& cube, FacetSink& sink);

  /// The counts of all the calls so far.
  const MeshStats& stats() const { return stats_; }

 private:
  // A cube within the current subtree: its base, in leaf cubes from the
  // subtree's base.
  struct Offset {
    std::uint16_t x;
    std::uint16_t y;
    std::uint16_t z;
  };

  // Points waiting to be evaluated together, with what each is for: the
  // cube whose centre it is, or the corner slot it fills.
  static constexpr std::size_t kBatch =
      8 * solid_internal::FieldProgram::kLanes;
  struct Batch {
    double x[kBatch];
    double y[kBatch];
    double z[kBatch];
    double d[kBatch];
    Offset cube[kBatch];
    std::uint32_t slot[kBatch];
  };

  template <bool WithKeys, class Sink>
  void MeshTree(const Cube& cube, Sink& sink);
  template <bool WithKeys, class Sink>
  void MeshLeaves(Sink& sink, double reach);
  void AppendKept(double reach, std::size_t n);
  void KeepChildren(unsigned level);
  void StoreDistances(std::size_t n);
  void EvaluateCorners();
  void SetAxes(unsigned level);
  void DropUncrossed();
  void EvaluateBlocks(unsigned level);
  void SplitCrossed();
  void EvaluateLeafCentres();
  void Evaluate(std::size_t n);
  Index Base(const Offset& o) const;
  std::uint32_t FirstSlot(const Offset& o) const;

  const Solid& solid_;
  const Grid& grid_;
  solid_internal::FieldProgram program_;
  MeshStats stats_;
  Index base_{};  // the current subtree's base
  // The cubes the emptiness tests keep at the level being walked, in
  // depth-first order, and those of the level below.
  std::vector<Offset> kept_;
  std::vector<Offset> next_;
  Batch batch_{};  // set, as the field program reads whole passes
  // Boxes of cubes to bound together, and their bounds, with the index of
  // each in `kept_`.
  static constexpr std::size_t kBoundBatch =
      4 * solid_internal::FieldProgram::kLanes;
  double box_lo_[3][kBoundBatch] = {};
  double box_hi_[3][kBoundBatch] = {};
  double bound_lo_[kBoundBatch] = {};
  double bound_hi_[kBoundBatch] = {};
  bool bound_nan_[kBoundBatch] = {};
  std::uint32_t bound_index_[kBoundBatch] = {};
  // Facets and their keys not yet given to the sink, in storage left
  // unset: each is written before it is read.
  struct Release {
    void operator()(void* p) const { ::operator delete(p); }
  };
  std::unique_ptr<Facet[], Release> held_;
  std::unique_ptr<FacetKeys[], Release> held_keys_;
  // The corner distances of the current subtree, dense over its corners:
  // a subtree reads only the slots it has written.
  std::int64_t side_ = 0;           // corners along each axis
  std::uint32_t row_slot_[9] = {};  // each level-2 cube's rows' offsets
  std::unique_ptr<double[]> distance_;
  // The corner distances of each crossed leaf cube, in the order of
  // `kept_`, copied out of its block once its corners are known, so that
  // the leaf loop reads them in one line; the distance at its centre; and
  // its corners inside, a bit each in corner order.
  struct alignas(64) LeafDistances {
    double d[8];
  };
  // Mapped apart: the largest block of a mesher's working space, which
  // would otherwise raise the allocator's threshold for mapping blocks
  // when it is freed (parallel/mapped_array.h).
  parallel_internal::MappedArray<LeafDistances> leaf_distances_;
  std::unique_ptr<double[]> leaf_centre_;
  std::unique_ptr<std::uint8_t[]> leaf_inside_;  // its corners inside
  // A bit for each corner a kept cube of level 2 wants, in rows along z
  // of `row_words_` words; all 0 between calls.
  std::int64_t row_words_ = 0;
  std::vector<std::uint64_t> wanted_;
  std::vector<Offset> known_;  // the centres evaluated
  // The corners' x, y and z, then the leaf cubes' centres'.
  std::vector<double> axis_;
};

}  // namespace dorvik::mesh_internal
