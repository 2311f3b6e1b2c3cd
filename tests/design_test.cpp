// The design and the parts MakeKit makes of it: the same solids as the box
// model's own for what the box model makes, hollow by default with a lid,
// and the checks it adds.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "dorvik/objects/box.h"
#include "dorvik/objects/design.h"
#include "support/box_examples.h"

namespace dorvik {
namespace {

// Whether two solids have the same field, bit for bit, on a grid through
// their box and a little beyond.
void ExpectSameField(const Solid& a, const Solid& b) {
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  const Box3 box = b.Bounds();
  const Vec3 e = box.max - box.min;
  const int n = 24;
  int wrong = 0;
  for (int i = -1; i <= n + 1; ++i) {
    for (int j = -1; j <= n + 1; ++j) {
      for (int k = -1; k <= n + 1; ++k) {
        const Vec3 p{box.min.x + e.x * (i + 0.3) / n,
                     box.min.y + e.y * (j + 0.6) / n,
                     box.min.z + e.z * (k + 0.1) / n};
        if (a.Distance(p) != b.Distance(p) && ++wrong <= 3) {
          ADD_FAILURE() << "fields differ at " << p.x << ", " << p.y << ", "
                        << p.z;
        }
      }
    }
  }
}

Design KitDesign() {
  Design d;
  d.box = testing::KitCommandParams();
  d.box.Margin = 0;
  d.clearance = 0.2;
  return d;
}

// Unset, `hollow` follows the lid; set, it decides. The parts are the box
// model's, the lid turned over, and the clearance makes the Margin.
TEST(MakeKitTest, PartsAreTheBoxModelsHollowByDefaultWithALid) {
  struct Case {
    bool lid;
    std::optional<bool> hollow;
    bool hollow_parts;
  };
  const BoxParams p = testing::KitCommandParams();
  for (const Case& c :
       {Case{false, std::nullopt, false}, Case{true, std::nullopt, true},
        Case{false, true, true}, Case{true, false, false},
        Case{true, true, true}, Case{false, false, false}}) {
    SCOPED_TRACE(std::string(c.lid ? "lid" : "no lid") + ", hollow " +
                 (c.hollow ? (*c.hollow ? "true" : "false") : "unset"));
    Design d = KitDesign();
    d.lid = c.lid;
    d.hollow = c.hollow;
    EXPECT_EQ(IsHollow(d), c.hollow_parts);
    const Result<Kit> kit = MakeKit(d, 300);
    ASSERT_TRUE(kit.ok()) << kit.error->Text();
    EXPECT_TRUE(kit.value.warnings.empty());
    ExpectSameField(kit.value.shell, c.hollow_parts ? HollowBottomBox3D(p).value
                                                    : BottomBox3D(p).value);
    if (!c.lid) {
      EXPECT_FALSE(kit.value.lid);
      continue;
    }
    ExpectSameField(kit.value.lid,
                    TurnedOver(c.hollow_parts ? HollowTopBox3D(p).value
                                              : TopBox3D(p).value));
  }
  // Without a clearance the Margin stands.
  Design d = KitDesign();
  d.clearance.reset();
  d.box.Margin = 0.5;
  EXPECT_EQ(KitRecord(d).Margin, 0.5);
  EXPECT_EQ(KitRecord(KitDesign()).Margin, p.Margin);
}

// The box model's refusals come first, the bottom's before the lid's, then
// the kit's; the bottom alone, solid, is not checked as a kit.
TEST(MakeKitTest, RefusalsInOrder) {
  struct Case {
    const char* what;
    void (*change)(Design&);
    std::string error;
  };
  const Case cases[] = {
      {"no closing", [](Design& d) { d.box.ClosingHeight = 0; }, "height <= 0"},
      {"negative radius", [](Design& d) { d.box.CornerRadius = -1; },
       "RoundedBox: round < 0"},
      {"negative clearance", [](Design& d) { d.clearance = -0.1; },
       "Margin -0.194175 gives a clearance of -0.1: the plug is larger than "
       "the recess"},
      {"no nozzle", [](Design& d) { d.nozzle = 0; }, "nozzle 0 is not above 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Design d = KitDesign();
    d.lid = true;
    c.change(d);
    const Result<Kit> kit = MakeKit(d, 300);
    ASSERT_FALSE(kit.ok());
    EXPECT_EQ(kit.error->Text(), c.error);
  }
  Design bottom = KitDesign();
  bottom.clearance = -0.1;
  EXPECT_TRUE(MakeKit(bottom, 300).ok());
}

}  // namespace
}  // namespace dorvik
