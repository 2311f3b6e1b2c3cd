#include "solid/field_program.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "objects/box.h"
#include "support/box_examples.h"

namespace dorvik {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr Box3 kBox{{-1, -1, -1}, {1, 1, 1}};

struct SolidCase {
  std::string name;
  Solid solid;
};

Solid Shell(double size_x, double taper, double margin) {
  BoxParams p = testing::ExampleParams();
  p.Size.x = size_x;
  p.Taper = taper;
  p.Margin = margin;
  return BottomBox3D(p).value;
}

std::vector<SolidCase> Solids() {
  return {
      {"example shell", Shell(100, 0, 0.5)},
      {"steep taper", Shell(100, 1.53, 0.5)},
      {"shrinking clearance", Shell(100, 0.1, -50)},
      {"NaN everywhere", Shell(0, 0, 0)},
      {"sphere", Sphere(10)},
      {"rounded box", RoundedBox({4, 6, 8}, 1).value},
      {"tiny box", RoundedBox({1e-160, 2e-160, 3e-160}, 1e-161).value},
      {"field", FieldSolid({{-1, -1, -1}, {1, 1, 1}},
                           [](const Vec3& p) { return p.x * p.y - p.z; })},
      {"hollow lid", HollowTopBox3D(testing::TaperedKitParams()).value},
      {"turned-over hollow bottom",
       TurnedOver(HollowBottomBox3D(testing::SmallKitParams()).value)},
      {"union", Union(Shell(100, 0.1, 0.5),
                      Transform(Sphere(30), TranslationMatrix({40, 0, 50})))},
      // Fields that are +0 and -0 at the same points (x = 0 and x = -0,
      // which the points hold often): which zero the smaller of them is
      // follows the order of the operands, in both paths alike.
      {"union of zeros",
       Union(FieldSolid(kBox, [](const Vec3& p) { return p.x; }),
             FieldSolid(kBox, [](const Vec3& p) { return -p.x; }))},
      {"union with NaN",
       Union(Sphere(1),
             FieldSolid(kBox,
                        [](const Vec3& p) { return p.y < 0 ? kNaN : p.y; }))},
  };
}

// Points all over and beyond the box, on its planes of symmetry, and at the
// values that test the selects: zeros of both signs, NaN and infinities.
std::vector<Vec3> Points(const Box3& box) {
  std::mt19937_64 random(7);
  const Vec3 extent = box.max - box.min;
  std::uniform_real_distribution<double> u(-0.2, 1.2);
  std::vector<Vec3> points;
  for (int i = 0; i < 5000; ++i) {
    Vec3 p{box.min.x + u(random) * extent.x, box.min.y + u(random) * extent.y,
           box.min.z + u(random) * extent.z};
    if (i % 7 == 0) p.x = 0;
    if (i % 11 == 0) p.y = -0.0;
    if (i % 13 == 0) p.z = box.max.z;
    points.push_back(p);
  }
  for (double special : {0.0, -0.0, kNaN, kInf, -kInf}) {
    points.push_back({special, 1, 1});
    points.push_back({1, special, 1});
    points.push_back({1, 1, special});
    points.push_back({special, special, special});
  }
  points.push_back(box.min);
  points.push_back(box.max);
  return points;
}

// Every NaN is the same distance: which NaN bits come out is not kept.
bool SameDistance(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

TEST(FieldProgram, GivesTheScalarFieldBitForBit) {
  for (const SolidCase& c : Solids()) {
    SCOPED_TRACE(c.name);
    const std::vector<Vec3> points = Points(c.solid.Bounds());
    std::vector<double> x;
    std::vector<double> y;
    std::vector<double> z;
    for (const Vec3& p : points) {
      x.push_back(p.x);
      y.push_back(p.y);
      z.push_back(p.z);
    }
    // Room for the lanes past the last point, which hold what the points
    // before them left: the distances must not depend on them.
    for (std::size_t i = 0; i < detail::FieldProgram::kLanes; ++i) {
      x.push_back(kNaN);
      y.push_back(1e300);
      z.push_back(-0.0);
    }
    detail::FieldProgram program(c.solid);
    // All at once, and in batches that end part way through the lanes.
    for (std::size_t batch : {points.size(), std::size_t{1}, std::size_t{45}}) {
      std::vector<double> d(x.size(), -1);
      for (std::size_t first = 0; first < points.size(); first += batch) {
        const std::size_t n = std::min(batch, points.size() - first);
        program.Distances(&x[first], &y[first], &z[first], &d[first], n);
      }
      int wrong = 0;
      for (std::size_t i = 0; i < points.size() && wrong < 5; ++i) {
        const double expected = c.solid.Distance(points[i]);
        if (!SameDistance(d[i], expected)) {
          ++wrong;
          ADD_FAILURE() << "batch " << batch << ", point (" << points[i].x
                        << ", " << points[i].y << ", " << points[i].z
                        << "): " << d[i] << " instead of " << expected;
        }
      }
    }
  }
}

TEST(FieldProgram, AsksAFieldOfTheCallersOnlyForTheGivenPoints) {
  std::atomic<int> calls{0};
  const Solid solid = FieldSolid({{-1, -1, -1}, {1, 1, 1}}, [&](const Vec3& p) {
    ++calls;
    return p.x;
  });
  detail::FieldProgram program(solid);
  constexpr std::size_t kRoom = detail::FieldProgram::Padded(3);
  static_assert(kRoom == detail::FieldProgram::kLanes);
  const double x[kRoom] = {1, 2, 3};
  const double y[kRoom] = {};
  const double z[kRoom] = {};
  double d[kRoom];
  program.Distances(x, y, z, d, 3);
  EXPECT_EQ(calls.load(), 3);
  EXPECT_EQ(d[2], 3);
}

}  // namespace
}  // namespace dorvik
