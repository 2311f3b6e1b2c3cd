// The labels of a design: text cut into the lid's top plate, and text
// standing out of a wall of the bottom, each placed in its face's frame and
// checked against the face's flat part.
#include <algorithm>
#include <cmath>
#include <string>

#include "objects/features.h"

namespace dorvik::objects_internal {
namespace {

// The most characters a label may have: a line on a box's face. The glyph
// field's grid grows faster than its text (a thousand characters took 1.5
// GB), and a label of many more would be too small to print.
constexpr std::size_t kMostLabelCharacters = 256;

// The characters of UTF-8 text: the bytes that start one.
std::size_t Characters(const std::string& text) {
  std::size_t n = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) ++n;
  }
  return n;
}

// A label's face: its frame's name, its flat part in its frame (within
// its rounded edges, and on a wall up to the cut) and where the label goes
// when no place is given.
struct LabelFace {
  Face face;
  const char* name;
  Box2 flat;
  Vec2 centre;
};

LabelFace WallFaceOf(const BoxParams& p, Face face) {
  const double cut =
      (0.5 - p.BottomTopRatio) * p.Size.z + p.ClosingHeight * 0.5;
  const bool along_x = face == Face::kFront || face == Face::kBack;
  const double along = along_x ? p.Size.x : p.Size.y;
  const double edge = p.CornerRadius - p.Wall;
  const Box2 flat{{edge, edge}, {along - edge, cut + p.Size.z * 0.5}};
  const Vec2 centre{along * 0.5, (flat.min.y + flat.max.y) * 0.5};
  const char* name = face == Face::kFront  ? "the front wall"
                     : face == Face::kBack ? "the back wall"
                     : face == Face::kLeft ? "the left wall"
                                           : "the right wall";
  return {face, name, flat, centre};
}

LabelFace TopFaceOf(const BoxParams& p) {
  const double edge = p.CornerRadius - p.Wall;
  return {Face::kTop,
          "the lid's top plate",
          {{edge, edge}, {p.Size.x - edge, p.Size.y - edge}},
          {p.Size.x * 0.5, p.Size.y * 0.5}};
}

// The width of the glyphs' strokes: twice their area over their outlines'
// length. A stroke w wide and l long has an area of w l and outlines
// about 2 l long, and a letter is such strokes, so this is the width of a
// typical stroke without finding the strokes; the nonzero rule's holes
// wind the other way, so that their area counts off.
double StrokeWidth(const Glyphs& glyphs) {
  double area = 0;
  double length = 0;
  for (const std::vector<Vec2>& line : glyphs.Polylines()) {
    for (std::size_t i = 1; i < line.size(); ++i) {
      const Vec2& a = line[i - 1];
      const Vec2& b = line[i];
      area += (a.x * b.y - b.x * a.y) * 0.5;
      length += std::hypot(b.x - a.x, b.y - a.y);
    }
  }
  return length > 0 ? 2 * std::fabs(area) / length : 0;
}

// The text's prism on the face: the glyphs' centre at the label's place,
// standing along the face's normal from `inward` below the face to
// `outward` above it.
Result<PlacedLabel> PlaceOnFace(const Design& d, const BoxParams& p,
                                const std::string& key, const std::string& text,
                                const SetLabel& set, const LabelFace& face,
                                double tolerance, double inward,
                                double outward) {
  if (const std::size_t n = Characters(text); n > kMostLabelCharacters) {
    return {{},
            Error(key + ": " + std::to_string(n) + " characters, more than " +
                  std::to_string(kMostLabelCharacters))};
  }
  if (set.outlines.contours.empty() || !(set.cap_height > 0)) {
    return {{}, Error(key + ": '" + text + "' is not set in a font")};
  }
  if (d.label_size && !(*d.label_size > 0)) {
    return {{},
            Error("label_size " + Figure(*d.label_size) + " is not above 0")};
  }
  double size = 0;
  if (d.label_size) {
    size = *d.label_size;
  } else {
    // As large as fits 80 % of the flat part both ways, measured at a
    // capital height of 1.
    const Result<Box2> unit =
        OutlineBounds(set.outlines, 1 / set.cap_height, 1e-4);
    if (!unit.ok()) return {{}, Error(key + ": " + unit.error->Text())};
    const Box2& b = unit.value;
    const double w = face.flat.max.x - face.flat.min.x;
    const double h = face.flat.max.y - face.flat.min.y;
    size = 0.8 * std::min(w / (b.max.x - b.min.x), h / (b.max.y - b.min.y));
    if (!(size > 0)) {
      return {{}, Error(key + ": " + face.name + " has no flat part")};
    }
  }
  const Result<Glyphs> glyphs =
      MakeGlyphs(set.outlines, size / set.cap_height, tolerance);
  if (!glyphs.ok()) return {{}, Error(key + ": " + glyphs.error->Text())};
  const Box2& b = glyphs.value.Bounds();
  const Vec2 at{d.label_x.value_or(face.centre.x),
                d.label_y.value_or(face.centre.y)};
  const Vec2 half{(b.max.x - b.min.x) * 0.5, (b.max.y - b.min.y) * 0.5};
  const Box2& flat = face.flat;
  if (!(at.x - half.x >= flat.min.x && at.x + half.x <= flat.max.x &&
        at.y - half.y >= flat.min.y && at.y + half.y <= flat.max.y)) {
    return {
        {},
        Error(key + ": '" + text + "', " + Figure(2 * half.x) + " x " +
              Figure(2 * half.y) + " at (" + Figure(at.x) + ", " +
              Figure(at.y) + "), does not fit " + face.name + ", flat from (" +
              Figure(flat.min.x) + ", " + Figure(flat.min.y) + ") to (" +
              Figure(flat.max.x) + ", " + Figure(flat.max.y) + ")")};
  }
  // The glyphs' point g goes to g + shift in the face's frame, and the
  // prism's middle to `middle` out from the face's outer surface.
  const Vec2 shift{at.x - (b.min.x + b.max.x) * 0.5,
                   at.y - (b.min.y + b.max.y) * 0.5};
  const double middle = (outward - inward) * 0.5;
  const Mat4 place{{{1, 0, 0, shift.x},
                    {0, 1, 0, shift.y},
                    {0, 0, 1, p.Wall + middle},
                    {0, 0, 0, 1}}};
  const Mat4 m = Times(FaceFrame(p, face.face), place);
  std::string name = key == "label" ? "label (" : "wall label (";
  name += FaceName(face.face);
  name += ')';
  return {{Transform(Extrude(glyphs.value, inward + outward), m),
           {std::move(name), face.face},
           {{at.x - half.x, at.y - half.y}, {at.x + half.x, at.y + half.y}},
           StrokeWidth(glyphs.value)},
          std::nullopt};
}

// The flattening's tolerance: 0.01, or a twentieth of a cell where cells
// are finer.
double Tolerance(double cell) { return std::min(0.01, cell / 20); }

// Warns of a label the mesh may lose: less deep (or standing out less)
// than a cell, or with strokes narrower than one.
// `depth_text` says the depth as "it is 0.6 deep".
void WarnFaint(const PlacedLabel& label, double depth,
               const std::string& depth_text, double cell,
               std::vector<std::string>& warnings) {
  if (depth < cell) {
    warnings.push_back(label.face.name + ": " + depth_text +
                       ", less than one cell of " + Figure(cell) +
                       ": the mesh may lose it");
  }
  if (label.stroke < cell) {
    warnings.push_back(label.face.name + ": its letters' strokes are " +
                       Figure(label.stroke) + " wide, less than one cell of " +
                       Figure(cell) + ": the mesh may lose them");
  }
}

}  // namespace

Result<PlacedLabel> LidLabel(const Design& d, const BoxParams& p,
                             std::int64_t cells,
                             std::vector<std::string>& warnings) {
  if (!d.label) return {};
  if (!d.lid) {
    return {{}, Error("label: the design makes no lid to cut it into")};
  }
  if (!(d.label_depth > 0)) {
    return {{},
            Error("label_depth " + Figure(d.label_depth) + " is not above 0")};
  }
  if (d.label_depth > p.Wall - d.nozzle) {
    return {{},
            Error("label_depth " + Figure(d.label_depth) +
                  " is more than the top plate (Wall " + Figure(p.Wall) +
                  ") less one nozzle line (" + Figure(d.nozzle) + ")")};
  }
  // Cut from the depth below the top face to as far above it.
  const double cell = CellSize(p, cells);
  Result<PlacedLabel> placed =
      PlaceOnFace(d, p, "label", *d.label, d.label_set, TopFaceOf(p),
                  Tolerance(cell), d.label_depth, d.label_depth);
  if (placed.ok()) {
    WarnFaint(placed.value, d.label_depth,
              "it is " + Figure(d.label_depth) + " deep", cell, warnings);
  }
  return placed;
}

Result<PlacedLabel> WallLabelOf(const Design& d, const BoxParams& p,
                                std::int64_t cells,
                                std::vector<std::string>& warnings) {
  if (!d.wall_label) return {};
  const Result<WallLabel> wall = ParseWallLabel(*d.wall_label);
  if (!wall.ok()) return {{}, wall.error};
  if (!(d.label_depth > 0)) {
    return {{},
            Error("label_depth " + Figure(d.label_depth) + " is not above 0")};
  }
  // The text's strokes stand out from a vertical face with nothing below
  // them: no further than the wall is thick, which also keeps the part's
  // extent that of the box.
  if (d.label_depth > p.Wall) {
    return {{},
            Error("label_depth " + Figure(d.label_depth) +
                  " stands the wall label out more than the wall, " +
                  Figure(p.Wall))};
  }
  // Standing out by the depth, and into the wall by as much, or by half
  // the wall where that is less, so that it is one with the wall.
  const double inward = std::min(d.label_depth, p.Wall * 0.5);
  const double cell = CellSize(p, cells);
  Result<PlacedLabel> placed = PlaceOnFace(
      d, p, "wall_label", wall.value.text, d.wall_label_set,
      WallFaceOf(p, wall.value.face), Tolerance(cell), inward, d.label_depth);
  if (placed.ok()) {
    WarnFaint(placed.value, d.label_depth,
              "it stands out " + Figure(d.label_depth), cell, warnings);
  }
  return placed;
}

MaybeError CheckLabelClear(const PlacedLabel& label,
                           const std::vector<Named<Opening>>& openings,
                           double nozzle) {
  if (!label.prism) return std::nullopt;
  const Box2& e = label.extent;
  const Vec2 centre{(e.min.x + e.max.x) * 0.5, (e.min.y + e.max.y) * 0.5};
  const Vec2 half{(e.max.x - e.min.x) * 0.5, (e.max.y - e.min.y) * 0.5};
  for (const Named<Opening>& opening : openings) {
    if (opening.item.face != label.face.item) continue;
    const double gap = GapToOpening(opening.item, centre, half, 0);
    // Tested so that a NaN fails.
    if (!(gap >= nozzle)) {
      return Error(label.face.name + ": " +
                   (gap <= 0 ? "it overlaps " + opening.name
                             : "it leaves a strip " + Figure(gap) + " to " +
                                   opening.name + ", thinner than the nozzle " +
                                   Figure(nozzle)));
    }
  }
  return std::nullopt;
}

}  // namespace dorvik::objects_internal

namespace dorvik {

Result<WallLabel> ParseWallLabel(const std::string& value) {
  const std::size_t colon = value.find(':');
  if (colon != std::string::npos) {
    const std::optional<Face> face = FaceNamed(value.substr(0, colon));
    if (face && *face != Face::kFloor && *face != Face::kTop) {
      return {{*face, value.substr(colon + 1)}, std::nullopt};
    }
  }
  return {{},
          Error("wall_label: not FACE:TEXT with FACE front, back, left or "
                "right: '" +
                value + "'")};
}

}  // namespace dorvik
