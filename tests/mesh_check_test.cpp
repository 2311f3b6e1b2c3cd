// The mesh checker on small hand-made files with one fault each, and on
// the meshes the export makes: closed, consistently oriented, with normals
// that agree with the winding and the volume of the part.
#include "tests/support/mesh_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <numbers>

#include "objects/box.h"
#include "stl/export.h"
#include "tests/support/box_examples.h"
#include "tests/support/stl_file.h"

namespace dorvik {
namespace {

using testing::CheckMesh;
using testing::CheckMeshFile;
using testing::MeshCheckOptions;
using testing::MeshReport;

using P = std::array<float, 3>;

struct Tri {
  P a, b, c;
  P normal{};  // computed from the winding when left (0, 0, 0)
};

P UnitNormal(const Tri& t) {
  const double u[3] = {t.b[0] - t.a[0], t.b[1] - t.a[1], t.b[2] - t.a[2]};
  const double w[3] = {t.c[0] - t.a[0], t.c[1] - t.a[1], t.c[2] - t.a[2]};
  const double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2],
                       u[0] * w[1] - u[1] * w[0]};
  const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  if (l == 0) return {0, 0, 0};
  return {float(n[0] / l), float(n[1] / l), float(n[2] / l)};
}

std::vector<std::uint8_t> Stl(const std::vector<Tri>& tris) {
  std::vector<std::uint8_t> out(84 + 50 * tris.size(), 0);
  const auto n = static_cast<std::uint32_t>(tris.size());
  std::memcpy(&out[80], &n, 4);
  std::uint8_t* p = out.data() + 84;
  for (const Tri& t : tris) {
    const P normal = t.normal == P{} ? UnitNormal(t) : t.normal;
    for (const P& v : {normal, t.a, t.b, t.c}) {
      std::memcpy(p, v.data(), 12);
      p += 12;
    }
    p += 2;
  }
  return out;
}

// The tetrahedron on the origin and the three unit points, wound outward.
std::vector<Tri> Tetrahedron(float shift = 0) {
  const P o{shift, 0, 0};
  const P x{shift + 1, 0, 0};
  const P y{shift, 1, 0};
  const P z{shift, 0, 1};
  return {{o, y, x}, {o, x, z}, {o, z, y}, {x, y, z}};
}

MeshReport Check(const std::vector<std::uint8_t>& bytes,
                 const MeshCheckOptions& options = {}) {
  return CheckMesh(bytes.data(), bytes.size(), options);
}

TEST(MeshCheckTest, ClosedTetrahedron) {
  const MeshReport r = Check(Stl(Tetrahedron()));
  EXPECT_TRUE(r.ok()) << r.Summary();
  EXPECT_EQ(r.count, 4u);
  EXPECT_EQ(r.vertices, 4u);
  EXPECT_EQ(r.edges, 6u);
  EXPECT_DOUBLE_EQ(r.volume, 1.0 / 6);

  // A facet that collapsed in 32 bits is counted and takes no part in the
  // edges; its normal may be anything.
  std::vector<Tri> tris = Tetrahedron();
  tris.push_back({{0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {0, 0, 1}});
  const MeshReport c = Check(Stl(tris));
  EXPECT_TRUE(c.ok()) << c.Summary();
  EXPECT_EQ(c.collapsed, 1u);
}

// Each case spoils the tetrahedron's facets, its encoded bytes, or both.
struct FaultCase {
  const char* name;
  std::function<void(std::vector<Tri>&)> facets;
  std::function<void(std::vector<std::uint8_t>&)> bytes;
  const char* problem;  // a piece of the first problem's text
};

TEST(MeshCheckTest, EachFaultIsFound) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const FaultCase cases[] = {
      {"header text", {}, [](auto& b) { b[3] = 'x'; }, "header byte 3"},
      {"short file",
       {},
       [](auto& b) { b.resize(b.size() - 50); },
       "needs 284 bytes, the file has 234"},
      {"attribute", {}, [](auto& b) { b[84 + 48] = 1; }, "attribute 1"},
      {"hole", [](auto& t) { t.pop_back(); }, {}, "used by one facet only"},
      {"flipped facet",
       [](auto& t) { std::swap(t[3].b, t[3].c); },
       {},
       "times one way"},
      {"edge of four facets",
       [](auto& t) {
         // A second tetrahedron on the edge from (1,0,0) to (0,1,0).
         const P x{1, 0, 0};
         const P y{0, 1, 0};
         const P e{1, 1, 0};
         const P f{1, 1, -1};
         t.insert(t.end(), {{x, y, f}, {x, e, y}, {x, f, e}, {y, e, f}});
       },
       {},
       "used 2 times one way and 2 times the other"},
      {"reversed normal",
       [](auto& t) {
         t[0].normal = {0, 0, 1};
       },
       {},
       "disagrees"},
      {"normal along another axis",
       [](auto& t) {
         t[0].normal = {1, 0, 0};
       },
       {},
       "disagrees"},
      {"zero normal",
       {},
       [](auto& b) { std::memset(&b[84], 0, 12); },
       "zero normal on a facet of area 0.5"},
      {"long normal",
       [](auto& t) {
         t[0].normal = {0, 0, -2};
       },
       {},
       "of length 2"},
      {"NaN vertex",
       [nan](auto& t) { t[1].c[2] = nan; },
       {},
       "NaN or infinity"},
      {"infinite normal",
       [inf](auto& t) {
         t[2].normal = {-inf, 0, 0};
       },
       {},
       "NaN or infinity"},
  };
  for (const FaultCase& fault : cases) {
    std::vector<Tri> tris = Tetrahedron();
    if (fault.facets) fault.facets(tris);
    std::vector<std::uint8_t> bytes = Stl(tris);
    if (fault.bytes) fault.bytes(bytes);
    const MeshReport r = Check(bytes);
    EXPECT_FALSE(r.ok()) << fault.name;
    ASSERT_FALSE(r.problems.empty()) << fault.name;
    EXPECT_NE(r.problems[0].find(fault.problem), std::string::npos)
        << fault.name << ": " << r.Summary();
  }
}

TEST(MeshCheckTest, RelaxedForMeshesThatMeetANaNField) {
  // A hole and a NaN facet: counted, not problems, when allowed.
  std::vector<Tri> tris = Tetrahedron();
  tris[3].c[0] = std::numeric_limits<float>::quiet_NaN();
  const MeshReport r =
      Check(Stl(tris), {.closed = false, .allow_non_finite = true});
  EXPECT_TRUE(r.ok()) << r.Summary();
  EXPECT_EQ(r.non_finite, 1u);
  EXPECT_EQ(r.open_edges, 3u);
  // An edge used twice one way is a fault even then, unless vertices may
  // have merged in 32 bits.
  std::swap(tris[0].b, tris[0].c);
  MeshCheckOptions options{.closed = false, .allow_non_finite = true};
  EXPECT_EQ(Check(Stl(tris), options).bad_edges, 2u);
  EXPECT_FALSE(Check(Stl(tris), options).ok());
  options.manifold = false;
  EXPECT_TRUE(Check(Stl(tris), options).ok());
}

// The example shell's exact volume: the rounded outer box below the cut at
// z = 5, less the recess, 10 deep, whose footprint is 103 square with
// corners of radius 2, scaled by 1.005 in x and y. Above the outer box's
// rounded floor, from z = -51 up to the cut, its section is the 102 square
// core grown by r = 2 with round corners; the floor below is a slab of the
// core, a quarter cylinder along each bottom edge and an eighth of a ball at
// each corner.
double ExampleShellVolume() {
  const double pi = std::numbers::pi;
  const double r = 2;
  const double a = 102;
  const double section = a * a + 4 * r * a + pi * r * r;
  const double floor =
      a * a * r + 4 * a * pi * r * r / 4 + 4 * (pi * r * r * r / 6);
  const double outer = section * (5 - (-a / 2)) + floor;
  const double footprint = 103.0 * 103.0 - (4 - pi) * r * r;
  return outer - 1.005 * 1.005 * footprint * 10;
}

struct MeshCase {
  const char* name;
  std::function<Solid()> solid;
  std::int64_t cells;
  double volume;     // of the exact part
  double tolerance;  // what the cells' size allows
};

void PrintTo(const MeshCase& c, std::ostream* os) { *os << c.name; }

Solid Shell(double taper) {
  BoxParams p = testing::ExampleParams();
  p.Taper = taper;
  return BottomBox3D(p).value;
}

class ExportedMeshTest : public ::testing::TestWithParam<MeshCase> {};

TEST_P(ExportedMeshTest, IsClosedAndEnclosesThePart) {
  const MeshCase& c = GetParam();
  testing::ScratchDir dir;
  const std::string path = dir / "mesh.stl";
  const auto exported =
      ExportSTL(c.solid(), c.cells, path, {.progress = nullptr});
  ASSERT_TRUE(exported.ok()) << exported.error->Text();
  const MeshReport r = CheckMeshFile(path);
  EXPECT_TRUE(r.ok()) << r.Summary();
  EXPECT_EQ(r.count, exported.value.facets);
  EXPECT_NEAR(r.volume, c.volume, c.tolerance) << r.Summary();
}

const double kSphere = 4 * std::numbers::pi / 3;

INSTANTIATE_TEST_SUITE_P(
    Meshes, ExportedMeshTest,
    ::testing::Values(MeshCase{"ExampleShell", [] { return Shell(0); }, 300,
                               ExampleShellVolume(), 50},
                      // Narrower below and wider above, the tapered recess
                      // takes out about as much, within 0.3.
                      MeshCase{"TaperedShell", [] { return Shell(0.1); }, 300,
                               ExampleShellVolume(), 50},
                      // Cells of 1.38 cut the rounded edges by about 0.2 %.
                      MeshCase{"ExampleShellAt77Cells", [] { return Shell(0); },
                               77, ExampleShellVolume(), 1500},
                      MeshCase{"SphereAt10Cells", [] { return Sphere(1); }, 10,
                               kSphere, 0.15},
                      MeshCase{"SphereAt41Cells", [] { return Sphere(1); }, 41,
                               kSphere, 0.01}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dorvik
