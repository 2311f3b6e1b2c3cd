// Writes the hollow parts of the kits the tests mesh, as they print: the
// bottom as it stands, the lid turned over; and prints, for each file, the
// exact volume and the height the part should have, for a slicer to be
// checked against.
//
// Usage: make_kit_stl RECORD|all DIR [CELLS]   (CELLS defaults to 300)
//   writes DIR/RECORD-bottom.stl and DIR/RECORD-lid.stl, and prints a line
//   "PATH VOLUME HEIGHT" for each. The records are worked-example,
//   kit-command, small and tapered (tests/support/box_examples.h); and
//   labelled, the kit-command lid with a label cut into its top plate, of
//   which only DIR/labelled-lid.stl is written.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "fonts/text_outlines.h"
#include "objects/box.h"
#include "objects/design.h"
#include "stl/export.h"
#include "tests/support/box_examples.h"
#include "tests/support/kit_volumes.h"

namespace {

bool Write(const dorvik::Result<dorvik::Solid>& part, bool turn,
           std::int64_t cells, const std::string& path, double volume,
           double height) {
  if (!part.ok()) {
    std::fprintf(stderr, "make_kit_stl: %s\n", part.error->Text().c_str());
    return false;
  }
  const dorvik::Solid solid =
      turn ? dorvik::TurnedOver(part.value) : part.value;
  const auto exported =
      dorvik::ExportSTL(solid, cells, path, {.progress = nullptr});
  if (!exported.ok()) {
    std::fprintf(stderr, "make_kit_stl: %s\n", exported.error->Text().c_str());
    return false;
  }
  std::printf("%s %.6f %.6f\n", path.c_str(), volume, height);
  return true;
}

}  // namespace

// The kit-command lid with "Screws M3x8" cut 0.6 deep into its top plate,
// its capitals 10 high, as the program makes it; its volume is the lid's
// less the text's area (the flattened contours' signed areas, which do not
// overlap) times the depth.
bool WriteLabelled(const std::string& dir, std::int64_t cells) {
  dorvik::Design d;
  d.box = dorvik::testing::KitCommandParams();
  d.lid = true;
  d.label = "Screws M3x8";
  d.label_size = 10;
  if (const dorvik::MaybeError e = dorvik::fonts::SetLabels(d)) {
    std::fprintf(stderr, "make_kit_stl: %s\n", e->Text().c_str());
    return false;
  }
  const dorvik::Result<dorvik::Kit> kit = dorvik::MakeKit(d, cells);
  const dorvik::Result<dorvik::Glyphs> text = dorvik::MakeGlyphs(
      d.label_set.outlines, *d.label_size / d.label_set.cap_height, 0.01);
  if (!kit.ok() || !text.ok()) {
    std::fprintf(stderr, "make_kit_stl: %s\n",
                 (kit.ok() ? text.error : kit.error)->Text().c_str());
    return false;
  }
  double twice = 0;
  for (const std::vector<dorvik::Vec2>& line : text.value.Polylines()) {
    for (std::size_t k = 1; k < line.size(); ++k) {
      twice += line[k - 1].x * line[k].y - line[k].x * line[k - 1].y;
    }
  }
  const double area = (twice < 0 ? -twice : twice) * 0.5;
  const dorvik::BoxParams& p = d.box;
  const double volume =
      dorvik::testing::ExactKitVolumes(p, true).lid - area * d.label_depth;
  // Already turned over.
  return Write({kit.value.lid, std::nullopt}, false, cells,
               dir + "/labelled-lid.stl", volume,
               dorvik::MeasureKit(p).LidHeight);
}

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: make_kit_stl RECORD|all DIR [CELLS]\n");
    return 2;
  }
  const std::string record = argv[1];
  const std::string dir = argv[2];
  char* end = nullptr;
  const long cells = argc == 4 ? std::strtol(argv[3], &end, 10) : 300;
  if (argc == 4 && (end == argv[3] || *end != '\0')) {
    std::fprintf(stderr, "make_kit_stl: bad cell count: %s\n", argv[3]);
    return 2;
  }

  bool found = false;
  if (record == "all" || record == "labelled") {
    found = true;
    if (!WriteLabelled(dir, cells)) return 1;
  }
  for (const dorvik::testing::KitExample& kit :
       dorvik::testing::KitExamples()) {
    if (record != "all" && record != kit.name) continue;
    found = true;
    const dorvik::BoxParams& p = kit.params;
    if (const dorvik::MaybeError e = dorvik::CheckKit(p, true)) {
      std::fprintf(stderr, "make_kit_stl: %s\n", e->Text().c_str());
      return 1;
    }
    const dorvik::KitFigures k = dorvik::MeasureKit(p);
    const dorvik::testing::KitVolumes v =
        dorvik::testing::ExactKitVolumes(p, true);
    const std::string base = dir + "/" + kit.name;
    if (!Write(dorvik::HollowBottomBox3D(p), false, cells, base + "-bottom.stl",
               v.bottom, k.BottomHeight) ||
        !Write(dorvik::HollowTopBox3D(p), true, cells, base + "-lid.stl", v.lid,
               k.LidHeight)) {
      return 1;
    }
  }
  if (!found) {
    std::fprintf(stderr, "make_kit_stl: no record %s\n", record.c_str());
    return 2;
  }
  return 0;
}
