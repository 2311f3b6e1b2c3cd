// The design: everything that says what a kit is, the box record and what
// is made of it, in one record; and MakeKit, which makes and checks the
// parts from it. A program, or a page, reads a design from its input and
// hands it to MakeKit whole: it composes no part itself.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "objects/box.h"
#include "solid/error.h"
#include "solid/glyphs.h"
#include "solid/solid.h"

namespace dorvik {

/// A face of the closed box as it stands on the bed: front is its -y
/// face, back +y, left -x, right +x; the floor is the bottom's, the top
/// the lid's top plate.
enum class Face { kFront, kBack, kLeft, kRight, kFloor, kTop };

/// The face's name: "front", "back", "left", "right", "floor" or "top".
const char* FaceName(Face face);

/// The face of that name, if there is one.
std::optional<Face> FaceNamed(std::string_view name);

/// The point of the closed box at (x, y) in the face's frame and `depth`
/// out from the inner space's surface, in the frame the parts are built
/// in (centred on the origin). On a wall, x runs along it from its left
/// inner edge as seen from outside, y up from the inner floor; on the
/// floor and the top, x and y run from the inner space's -x, -y corner.
Vec3 FacePoint(const BoxParams& box, Face face, double x, double y,
               double depth);

/// A hole through one face: a rectangle of `width` by `height` with its
/// corners rounded by `radius`, or a circle of `diameter` when that is
/// set, placed by its centre (x, y) in the face's frame (FacePoint). It
/// may repeat `count` times along x and y, `pitch` apart, as a pattern
/// centred on (x, y). It cuts the face's thickness in every part that
/// crosses it there, and nothing else.
struct Opening {
  Face face = Face::kFront;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double radius = 0;
  std::optional<double> diameter;
  std::array<std::int64_t, 2> count = {1, 1};
  std::array<double, 2> pitch = {0, 0};
};

/// A label's text set in a font, as a font reader gives it (fonts/ does,
/// with FreeType): the outlines in the font's units, the first glyph's
/// origin at (0, 0) and y up, and the height of the font's capitals in
/// the same units.
struct SetLabel {
  Outlines outlines;
  double cap_height = 0;
};

/// A post standing on the inner floor of the bottom, at (x, y) of the
/// floor's frame: a cylinder `height` high above the floor and `diameter`
/// across, with a screw hole of diameter `hole` down its whole height (0
/// for none).
struct Post {
  double x = 0;
  double y = 0;
  double height = 0;
  double diameter = 0;
  double hole = 0;
};

/// A mounting hole of a board, in the board's own frame.
struct BoardHole {
  double x = 0;
  double y = 0;
  double diameter = 0;
  /// The screw hole of the post under it; unset, the board's post_hole.
  std::optional<double> post_hole;
};

/// A socket at the board's edge that a plug reaches through a wall: its
/// centre `x` along that edge in the board's frame (along the board's x for
/// the front and back walls, along its y for the left and right ones),
/// `width` along the edge and `height` up from `z` above the board's top
/// face.
struct BoardSocket {
  Face face = Face::kFront;
  double x = 0;
  double width = 0;
  double height = 0;
  double z = 0;
};

/// A board as its drawing gives it, placed once on posts: its lower-left
/// corner at (x, y) of the floor's frame, its x along the box's x, the
/// posts `height` high under its holes.
struct Board {
  Vec2 size;
  double thickness = 0;
  double height = 0;
  double x = 0;
  double y = 0;
  std::vector<BoardHole> holes;
  std::vector<BoardSocket> sockets;
  /// The posts' screw hole, where a hole gives none of its own: 2.5 suits
  /// M3 self-tapping screws, 2.2 M2.5.
  double post_hole = 2.5;
  /// How much larger than its socket each socket's opening is on every
  /// side.
  double socket_clearance = 1;
};

/// What to make of a box record. A feature is a field here, so that every
/// reader and writer of designs carries it.
struct Design {
  /// The box.
  BoxParams box;
  /// Both parts less the inner space. Unset, the parts are hollow when the
  /// lid is made and solid otherwise (IsHollow).
  std::optional<bool> hollow;
  /// Make the lid too.
  bool lid = false;
  /// The smaller per-side gap between the lid's plug and the bottom's
  /// recess. When set, it decides `box.Margin` (MarginForClearance over the
  /// whole record), which is then not read; unset, `box.Margin` stands.
  /// A lid with less than a quarter of a nozzle line of it (from either)
  /// is warned of: it may not go on.
  std::optional<double> clearance;
  /// The width of one line the printer lays: walls and strips thinner are
  /// refused, thinner than two lines warned of.
  double nozzle = 0.4;
  /// Holes through the faces, numbered from 1 in this order in errors.
  std::vector<Opening> openings;
  /// The snap's depth D: a bead round the lip's outer faces and a groove at
  /// its height in the recess wall, the bead standing D into the wall above
  /// the groove as the lid is lifted. Unset, the lid only slips in.
  std::optional<double> snap;
  /// A board on posts of its own, with an opening in front of each socket.
  std::optional<Board> board;
  /// Posts of their own, numbered from 1 in this order in errors.
  std::vector<Post> posts;

  /// Text cut into the lid's top plate, reading from above the closed box;
  /// unset for none.
  std::optional<std::string> label;
  /// Text standing out of a wall of the bottom, as "FACE:TEXT", FACE one
  /// of front (-y), back (+y), left (-x) and right (+x); unset for none.
  std::optional<std::string> wall_label;
  /// The font file the labels are set in; unset for DejaVu Sans Bold.
  std::optional<std::string> font;
  /// How deep the lid's label is cut, and how far a wall's stands out.
  double label_depth = 0.6;
  /// The height of the labels' capitals; unset, each label is as large as
  /// fits 80 % of its face's flat part.
  std::optional<double> label_size;
  /// The centre of a label's text on its face: on a wall, x along it from
  /// its inner edge on the left as seen from outside and y up from the
  /// inner floor; on the lid's top plate, x and y from the inner space's
  /// -x, -y corner, in the closed box's frame. Unset, the text is centred
  /// on the face's flat part along that axis.
  std::optional<double> label_x;
  std::optional<double> label_y;
  /// The text of `label` and of `wall_label` set in `font`, which MakeKit
  /// makes the labels of; a font reader fills them in (fonts::SetLabels).
  SetLabel label_set;
  SetLabel wall_label_set;
  /// Compartments in the bottom: NX by NY of equal clear width, or the
  /// dividers' centres, `divider_x` along x (walls across the box from
  /// front to back) and `divider_y` along y, from the inner space's -x, -y
  /// corner; one form or the other. They stand on the floor, join the
  /// walls and stop the clearance clear of the lid.
  std::optional<std::array<std::int64_t, 2>> dividers;
  std::vector<double> divider_x;
  std::vector<double> divider_y;
  /// The dividers' thickness; unset, the wall's.
  std::optional<double> divider_wall;
};

/// A wall label's face and text.
struct WallLabel {
  Face face = Face::kFront;
  std::string text;
};

/// Reads "FACE:TEXT". Fails, with one line, where FACE is not front, back,
/// left or right.
Result<WallLabel> ParseWallLabel(const std::string& value);

/// The posts a design stands on its floor, its own and then one under each
/// of its board's holes: twice as wide as the hole, `Board::height` high.
std::vector<Post> DesignPosts(const Design& design);

/// The openings a design cuts, its own and then one in front of each of
/// its board's sockets, larger than the socket by the board's
/// socket_clearance on every side, its corners rounded by as much.
std::vector<Opening> DesignOpenings(const Design& design);

/// Whether the design's parts are hollow: `hollow` when set, else `lid`.
bool IsHollow(const Design& design);

/// The box record the parts are made of: `box`, with the Margin that
/// `clearance` makes when it is set.
BoxParams KitRecord(const Design& design);

/// The parts of a design, ready to mesh.
struct Kit {
  /// The bottom shell, as it stands on the bed.
  Solid shell;
  /// The lid turned over, its top plate down, as it is printed; absent
  /// when the design makes no lid.
  Solid lid;
  /// What may not print as asked, one line each, without a line end: the
  /// parts are made all the same. Posts, openings and a board's holes and
  /// sockets warned of alike share a line ("posts 1-999: ...").
  std::vector<std::string> warnings;
};

/// Makes the design's parts and checks that they can be printed and fit,
/// before anything is meshed. `cells` is the mesh's count along each
/// part's longest side, against which the thinnest features are weighed.
/// Fails with one line naming the field and the figure, in this order:
/// the box model's errors (the bottom's, then the lid's); when a lid,
/// hollow parts or any feature are made, the kit's checks (CheckKit), a
/// nozzle that is not above 0 and a wall, rim or lip thinner than it;
/// then the board's: one in solid parts, one that is not a shape, does
/// not fit in the inner space or stands higher than it, or a socket not on
/// a wall; each
/// opening's: one that is not a shape, one in the top of no lid, one in
/// solid parts (on any face), one not wholly on the flat part of its face (its
/// corner rounding excluded), or that leaves a strip thinner than the
/// nozzle to the face's edge, to the joint or to another opening, named
/// by its number and face; the posts': one that does not fit in the inner
/// space or stands higher than it, a post wall thinner than the nozzle, a
/// post on a floor opening, more than 1000 posts, and posts in solid
/// parts; the dividers' (CheckDividers) and the snap's (CheckSnap). Last
/// the labels': one on a design without a lid, text not set
/// (`label_set`, `wall_label_set`), a depth not above 0 or, for the
/// lid's, more than the plate less one nozzle line, a size not above 0,
/// text that does not fit its face's flat part, and text whose rectangle
/// comes closer than one nozzle line to an opening (a board's socket
/// among them) in its face, named with the opening.
Result<Kit> MakeKit(const Design& design, std::int64_t cells);

}  // namespace dorvik
