// The settings that a command line and a parameter file both set: each is a
// field with a key in the file, an option on the command line, a kind that
// says how its text is read, and the variable it sets. The box record and
// the cell count are such fields; a program may add its own.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "objects/box.h"
#include "objects/design.h"
#include "solid/error.h"
#include "solid/vec3.h"

namespace dorvik::params {

/// How a field's value is written and read.
enum class FieldKind {
  /// A finite number.
  kNumber,
  /// A finite angle in radians; on the command line (or as a string in a
  /// file) a number ending in "deg" is taken in degrees.
  kAngle,
  /// Three finite numbers: "X,Y,Z" on the command line, [X, Y, Z] in a file.
  kTriple,
  /// A whole number of at least 1.
  kCount,
  /// Any text (UTF-8).
  kText,
  /// A finite number of at least 0, or nothing: unset until it is given,
  /// and then left out of a parameter file written.
  kOptionalAmount,
  /// A finite number, or nothing, as kOptionalAmount.
  kOptionalNumber,
  /// A finite number above 0, or nothing, as kOptionalAmount: for a
  /// length that the design refuses at 0, so that 0 is refused where it
  /// is read, as a negative length is.
  kOptionalPositive,
  /// A finite number above 0.
  kPositive,
  /// true or false.
  kFlag,
  /// true or false, or nothing, as kOptionalAmount.
  kOptionalFlag,
  /// Openings: each option adds one, "FACE:X,Y,WxH" with "rR" after it
  /// for rounded corners, or "FACE:X,Y,dD"; a file holds them all as an
  /// array of tables, [[KEY]], with the keys face, x, y, width, height and
  /// radius, or diameter, and count = [NX, NY] with pitch = [PX, PY].
  kOpenings,
  /// Any text (UTF-8), or nothing, as kOptionalAmount.
  kOptionalText,
  /// A board, or none: a table, [KEY], with the keys size = [X, Y],
  /// thickness, height, x, y, post_hole and socket_clearance, and arrays of
  /// tables [[KEY.hole]] (x, y, diameter, post_hole) and [[KEY.socket]]
  /// (face, x, width, height, z). No option sets it.
  kBoard,
  /// Posts: each option adds one, "X,Y,H,D,HOLE"; a file holds them all as
  /// [[KEY]] tables with the keys x, y, height, diameter and hole.
  kPosts,
  /// Two whole numbers of at least 1, or nothing: "A,B" on the command
  /// line, [A, B] in a file; unset until given, and then left out of a
  /// parameter file written.
  kOptionalCountPair,
  /// Finite numbers, as many as given: "A,B,C" on the command line,
  /// [A, B, C] in a file; none until given, and left out of a parameter
  /// file written while there are none.
  kNumbers,
};

/// One setting. Exactly the target of its kind is set: `number` for kNumber,
/// kAngle and kPositive, `triple`, `count`, `text`, `amount` for the three
/// optional numbers, `flag`, `maybe_flag`, `openings`, `maybe_text`,
/// `board` or `posts`.
struct Field {
  /// Its key in a parameter file, as in "bottom_top_ratio".
  std::string key;
  /// Its long option, as in "--bottom-top-ratio"; empty for a key that
  /// the program sets by options of its own.
  std::string option;
  /// The name of its value in the help, as in "R" or "X,Y,Z".
  std::string value_name;
  /// One line for the help: what it is, its unit and its default.
  std::string help;
  FieldKind kind = FieldKind::kNumber;
  double* number = nullptr;
  Vec3* triple = nullptr;
  std::int64_t* count = nullptr;
  std::string* text = nullptr;
  std::optional<double>* amount = nullptr;
  bool* flag = nullptr;
  std::optional<bool>* maybe_flag = nullptr;
  std::vector<Opening>* openings = nullptr;
  std::optional<std::string>* maybe_text = nullptr;
  std::optional<Board>* board = nullptr;
  std::vector<Post>* posts = nullptr;
  std::optional<std::array<std::int64_t, 2>>* count_pair = nullptr;
  std::vector<double>* numbers = nullptr;
  /// Another field's value that stands for this one when set (the
  /// clearance for the margin): setting this field unsets it, a parameter
  /// file may not hold both, and a file written holds only that other
  /// field while it is set.
  std::optional<double>* overridden_by = nullptr;
};

/// The fields of a box record and of the cell count along the longest side,
/// setting `record` and `cells`, which must outlive them. The help states
/// the defaults of `defaults` and `default_cells`.
std::vector<Field> RecordFields(BoxParams& record, std::int64_t& cells,
                                const BoxParams& defaults,
                                std::int64_t default_cells);

/// The fields of a design: those of RecordFields for its box record and
/// the cell count, then hollow, lid, clearance (which overrides margin),
/// nozzle, the openings, the labels' label, wall_label, font, label_depth,
/// label_size, label_x and label_y, the board and the posts. `design` and
/// `cells` must outlive them.
std::vector<Field> DesignFields(Design& design, std::int64_t& cells,
                                const Design& defaults,
                                std::int64_t default_cells);

/// Reads `text` as `field`'s value and sets it. The error says what is
/// wrong with the text, without the field's name, as in
/// "not a number: 'abc'".
MaybeError SetFromText(const Field& field, std::string_view text);

/// Reads an opening as its option gives it: "front:20,8,12x11r1" or
/// "left:30,15,d8".
Result<Opening> ParseOpening(std::string_view text);

/// Reads a post as its option gives it: "X,Y,H,D,HOLE".
Result<Post> ParsePost(std::string_view text);

/// Whether a field's kind is written as tables, after every other key.
bool IsTable(FieldKind kind);

/// Reads a finite number: decimal, with an optional sign and exponent
/// ("12", "-0.5", "1e-3"); no spaces, no hexadecimal, no NaN or infinity.
Result<double> ParseNumber(std::string_view text);

/// Reads an angle: a number in radians, or in degrees when it ends in
/// "deg" ("5deg").
Result<double> ParseAngle(std::string_view text);

/// Reads a finite number of at least 0, as ParseNumber does.
Result<double> ParseAmount(std::string_view text);

/// Reads a whole number from 1 to `most`.
Result<std::int64_t> ParseCount(std::string_view text, std::int64_t most);

/// A number as the shortest text that reads back as the same double,
/// in the form of a TOML number: "100", "0.1", "1e-300", "-0.0".
std::string FormatNumber(double value);

}  // namespace dorvik::params
