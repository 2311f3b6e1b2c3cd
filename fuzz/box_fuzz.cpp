// Fuzz target: any box record, then the mesh of the shell it gives.
//
// The input is nine little-endian 64-bit floats, Size.x, Size.y, Size.z,
// Wall, BottomTopRatio, CornerRadius, Taper, ClosingHeight and Margin, and
// one byte for the cell count, 1 + byte % 40; a shorter input is padded
// with zero bytes. Every bit pattern is a record: NaN, infinities, negative
// zero, subnormal and huge values included.
//
// It checks that BottomBox3D refuses exactly the records it should, with
// the text it should, that TopBox3D refuses them alike, and that a shell
// BottomBox3D makes meshes to a file the mesh checker finds consistent.
// That check is strict (closed, every number finite) unless the mesh cannot
// be expected to close:
// - the mesher met a distance that is NaN or infinite: a vertex
//   interpolated towards such a corner is NaN, and the facets around it
//   lose a neighbour;
// - the grid reaches beyond the range of 32-bit floats, where vertices are
//   written as infinities;
// - the box is thinner than 1e-30 on some axis. The fields and the facets'
//   normals keep their precision on tiny shapes (both scale their terms
//   before squaring), but the file's 32-bit vertices do not: distinct
//   vertices may merge when rounded, so that an edge is used more than
//   twice.
// Then holes and non-finite facets are allowed, but the file's layout, the
// direction of the finite facets' normals and, except on tiny boxes, their
// length and every edge being used at most once in each direction are
// still checked.
#include <unistd.h>
#include <cstdlib>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "objects/box.h"
#include "stl/export.h"
#include "tests/support/mesh_check.h"

namespace {

struct Input {
  dorvik::BoxParams params;
  std::int64_t cells = 1;
};

Input Decode(const std::uint8_t* data, std::size_t size) {
  std::uint8_t bytes[73] = {};
  std::memcpy(bytes, data, size < sizeof bytes ? size : sizeof bytes);
  double v[9];
  for (int i = 0; i < 9; ++i) {
    std::uint64_t u = 0;
    for (int b = 7; b >= 0; --b) u = u << 8 | bytes[8 * i + b];
    std::memcpy(&v[i], &u, sizeof u);
  }
  Input in;
  in.params.Size = {v[0], v[1], v[2]};
  in.params.Wall = v[3];
  in.params.BottomTopRatio = v[4];
  in.params.CornerRadius = v[5];
  in.params.Taper = v[6];
  in.params.ClosingHeight = v[7];
  in.params.Margin = v[8];
  in.cells = 1 + bytes[72] % 40;
  return in;
}

[[noreturn]] void Fail(const Input& in, const std::string& what) {
  const dorvik::BoxParams& p = in.params;
  std::fprintf(stderr,
               "box_fuzz: %s\n  Size (%.17g, %.17g, %.17g) Wall %.17g "
               "BottomTopRatio %.17g CornerRadius %.17g Taper %.17g "
               "ClosingHeight %.17g Margin %.17g, %lld cells\n",
               what.c_str(), p.Size.x, p.Size.y, p.Size.z, p.Wall,
               p.BottomTopRatio, p.CornerRadius, p.Taper, p.ClosingHeight,
               p.Margin, static_cast<long long>(in.cells));
  std::abort();
}

// What BottomBox3D must say of the record: the outer box is refused first,
// for its size and then for its radius, and the closing after it. A NaN
// passes every test.
std::string ExpectedError(const dorvik::BoxParams& p) {
  const double x = p.Size.x + (p.Wall + p.Wall);
  const double y = p.Size.y + (p.Wall + p.Wall);
  const double z = p.Size.z + (p.Wall + p.Wall);
  if (x <= 0 || y <= 0 || z <= 0) return "RoundedBox: size <= 0";
  if (p.CornerRadius < 0) return "RoundedBox: round < 0";
  if (p.ClosingHeight <= 0) return "height <= 0";
  return "";
}

// A directory of its own for the files the target writes, removed at exit.
class Scratch {
 public:
  Scratch() {
    // Read once, before any thread of the export starts.
    const char* tmp = std::getenv("TMPDIR");  // NOLINT(concurrency-mt-unsafe)
    std::string pattern = std::string(tmp ? tmp : "/tmp") + "/box_fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    dir_ = pattern;
    path_ = dir_ + "/out.stl";
  }
  ~Scratch() {
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string dir_;
  std::string path_;
};

// The box grown by 1 % about its centre, as the grid grows it: the lowest
// and highest coordinate on each axis.
struct Grown {
  double lo[3];
  double hi[3];
};

Grown GrownLikeTheGrid(const dorvik::Box3& box) {
  const double lo[3] = {box.min.x, box.min.y, box.min.z};
  const double hi[3] = {box.max.x, box.max.y, box.max.z};
  Grown g{};
  for (int i = 0; i < 3; ++i) {
    const double extent = hi[i] - lo[i];
    const double centre = lo[i] + extent * 0.5;
    const double half = (extent * 1.01) * 0.5;
    g.lo[i] = centre - half;
    g.hi[i] = centre + half;
  }
  return g;
}

// Whether the grown box still has a finite span on every axis.
bool GridSpanIsFinite(const dorvik::Box3& box) {
  const Grown g = GrownLikeTheGrid(box);
  for (int i = 0; i < 3; ++i) {
    if (!std::isfinite(g.hi[i] - g.lo[i])) return false;
  }
  return true;
}

// Whether the grown box, as 32-bit floats, is finite: the file cannot hold
// coordinates past them.
bool GridFitsInFloats(const dorvik::Box3& box) {
  const Grown g = GrownLikeTheGrid(box);
  for (int i = 0; i < 3; ++i) {
    if (!std::isfinite(static_cast<float>(g.lo[i])) ||
        !std::isfinite(static_cast<float>(g.hi[i]))) {
      return false;
    }
  }
  return true;
}

const std::string& ScratchPath() {
  static const Scratch scratch;
  return scratch.path();
}

void Mesh(const Input& in, const dorvik::Solid& shell) {
  const dorvik::Box3& box = shell.Bounds();
  const dorvik::Vec3 extent = box.max - box.min;
  const double longest = std::fmax(std::fmax(extent.x, extent.y), extent.z);

  // The mesher sees the shell through this field, which notes any distance
  // that is not a finite number.
  std::atomic<bool> non_finite{false};
  const dorvik::Solid watched = dorvik::FieldSolid(
      box,
      [&](const dorvik::Vec3& p) {
        const double d = shell.Distance(p);
        if (!std::isfinite(d))
          non_finite.store(true, std::memory_order_relaxed);
        return d;
      },
      shell.Slope());

  const std::string& path = ScratchPath();
  const auto r = dorvik::ExportSTL(watched, in.cells, path,
                                   {.threads = 1, .progress = nullptr});

  const bool finite_box = std::isfinite(extent.x) && std::isfinite(extent.y) &&
                          std::isfinite(extent.z) && longest > 0;
  std::string expected;
  if (!finite_box) {
    expected = "export " + path +
               ": the solid's bounding box has no positive finite extent";
  } else if (!GridSpanIsFinite(watched.Bounds())) {
    // The grid is the box grown by 1 % about its centre, which overflows.
    expected =
        "export " + path + ": the solid's bounding box is too large to mesh";
  } else if (!GridFitsInFloats(watched.Bounds())) {
    expected = "export " + path +
               ": the solid's bounding box is too large for the 32-bit "
               "numbers of an STL file";
  }
  if (!expected.empty()) {
    if (r.ok()) Fail(in, "exported a shell whose grid cannot be made");
    if (r.error->Text() != expected) {
      Fail(in, "export failed with \"" + r.error->Text() + "\", expected \"" +
                   expected + "\"");
    }
    return;
  }
  // A grid too fine to index is refused for its cell count, and a field
  // that is not finite where a facet needs it stops the export.
  if (!r.ok()) {
    const std::string& text = r.error->Text();
    const std::string prefix = "export " + path + ": ";
    if (text.rfind(prefix + "the cell count ", 0) == 0) return;
    if (non_finite.load() &&
        text == prefix + "the mesh has a coordinate that is not finite") {
      return;
    }
    Fail(in, "export failed: " + text);
  }

  // The top cube spans up to about twice the box's longest extent from the
  // grid's origin, just below the box's minimum: no grid point lies farther
  // from the origin than the box's farthest bound and 2.5 such extents.
  const double reach = std::fmax(
      std::fmax(std::fmax(std::fabs(box.min.x), std::fabs(box.max.x)),
                std::fmax(std::fabs(box.min.y), std::fabs(box.max.y))),
      std::fmax(std::fabs(box.min.z), std::fabs(box.max.z)));
  const double shortest = std::fmin(std::fmin(extent.x, extent.y), extent.z);
  const bool tiny = !(shortest >= 1e-30);
  const bool strict =
      !non_finite.load() && !tiny &&
      reach + 2.5 * longest < 0.5 * std::numeric_limits<float>::max();
  dorvik::testing::MeshCheckOptions options;
  options.closed = strict;
  options.allow_non_finite = !strict;
  options.manifold = !tiny;
  options.unit_normals = !tiny;
  const dorvik::testing::MeshReport report =
      dorvik::testing::CheckMeshFile(path, options);
  if (!report.ok()) {
    Fail(in, std::string(strict ? "strict" : "relaxed") +
                 " mesh check failed: " + report.Summary());
  }
  if (report.count != r.value.facets ||
      84 + 50 * r.value.facets != r.value.bytes) {
    Fail(in, "the export's figures disagree with the file: " +
                 std::to_string(r.value.facets) + " facets, " +
                 std::to_string(r.value.bytes) + " bytes; " + report.Summary());
  }
  unlink(path.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const Input in = Decode(data, size);
  const dorvik::Result<dorvik::Solid> shell = dorvik::BottomBox3D(in.params);

  const std::string expected = ExpectedError(in.params);
  const std::string got = shell.ok() ? "" : shell.error->Text();
  if (got != expected) {
    Fail(in, "BottomBox3D said \"" + got + "\", expected \"" + expected + "\"");
  }
  // Refused for the outer box: no solid; for the closing: the cut box.
  const bool outer_refused = expected.rfind("RoundedBox:", 0) == 0;
  if (static_cast<bool>(shell.value) == outer_refused) {
    Fail(in, outer_refused ? "a solid came with the outer box's error"
                           : "no solid came back");
  }
  // The lid is refused for the same reasons, in the same order, and then
  // comes with no solid.
  const dorvik::Result<dorvik::Solid> lid = dorvik::TopBox3D(in.params);
  const std::string lid_error = lid.ok() ? "" : lid.error->Text();
  if (lid_error != expected) {
    Fail(in,
         "TopBox3D said \"" + lid_error + "\", expected \"" + expected + "\"");
  }
  if (static_cast<bool>(lid.value) != lid.ok()) {
    Fail(in, "TopBox3D's solid and error disagree");
  }
  if (shell.ok()) Mesh(in, shell.value);
  return 0;
}
