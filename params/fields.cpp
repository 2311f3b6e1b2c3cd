/*
 * Turns the text of options into typed values and stores them in the caller's parameter structs.
 * RecordFields and DesignFields build lists of Field records, each tying a key, an option name and
 * a help line to a kind and a pointer into a struct. SetFromText takes one Field and a text, picks
 * the parser by the kind, and writes through the pointer once the whole text has been accepted.
 * The parsers keep no state and hand back failures as an error in the Result. A Field does not own
 * its target, so the structs have to outlive the lists and their copies.
 */
#include "params/fields.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>
#include <system_error>

#include "params/quoting.h"
#include "solid/float_text.h"

namespace dorvik::params {
namespace {

// Whether `text` is well-formed UTF-8: the parameter file is UTF-8, so a
// text that is not could not be written to one.
bool IsUtf8(std::string_view text) {
  // An empty text passes. A length of 0 marks a malformed sequence and has to end the loop, since
  // adding it to i would never move on.
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = Utf8Length(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

}  // namespace

// Reads the whole text as one finite number; anything left over, such as a unit, refuses it.
// Errors carry 0 as their value, which the helper in ParseOpening stores before it looks at ok().
Result<double> ParseNumber(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  double value = 0;
  const char* end = digits.data() + digits.size();
  const auto [stop, error] = FloatFromChars(digits.data(), end, value);
  // The signs are checked on the original text: with its plus taken off, "+-5" has become "-5",
  // which would read as a number.
  if (error == std::errc::invalid_argument || stop != end ||
      text.starts_with("+-") || text.starts_with("++")) {
    return {0, Error("not a number: " + Quoted(text))};
  }
  if (error == std::errc::result_out_of_range) {
    return {0, Error("out of range: " + Quoted(text))};
  }
  // Infinities and NaN can parse without an error, so they are caught here. A later test such as
  // value < 0 would let a NaN through.
  if (!std::isfinite(value)) {
    return {0, Error("NaN or infinity: " + Quoted(text))};
  }
  return {value, std::nullopt};
}

Result<double> ParseAmount(std::string_view text) {
  Result<double> value = ParseNumber(text);
  // Negative zero passes, as -0.0 < 0 is false. An error from ParseNumber goes back unchanged.
  if (value.ok() && value.value < 0) {
    return {0, Error("negative: " + Quoted(text))};
  }
  return value;
}

// Gives radians: 5deg becomes 5 * pi / 180, about 0.0873, while a number without the suffix is
// taken to be in radians already.
Result<double> ParseAngle(std::string_view text) {
  constexpr std::string_view kDegrees = "deg";
  // The text must be longer than the suffix, so "deg" alone goes on to ParseNumber and is refused
  // there.
  if (text.size() > kDegrees.size() && text.ends_with(kDegrees)) {
    const Result<double> degrees =
        ParseNumber(text.substr(0, text.size() - kDegrees.size()));
    // The error from ParseNumber would quote the text without its suffix, so a new one is made
    // that quotes it whole.
    if (!degrees.ok()) return {0, Error("not an angle: " + Quoted(text))};
    return {degrees.value * (std::numbers::pi / 180), std::nullopt};
  }
  return ParseNumber(text);
}

// Reads an integer from 1 to `most`. A value too large for 64 bits makes std::from_chars report an
// error, so overflow gets the same message as letters or a zero.
Result<std::int64_t> ParseCount(std::string_view text, std::int64_t most) {
  std::string_view digits = text;
  // std::from_chars takes a minus sign but no plus, so one plus is removed first.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::int64_t value = 0;
  const char* end = digits.data() + digits.size();
  const auto [stop, error] = std::from_chars(digits.data(), end, value);
  if (digits.empty() || digits.front() == '-' || error != std::errc{} ||
      stop != end || value < 1 || value > most) {
    // With no bound but the type's own, the message leaves the upper limit out.
    const std::string what =
        most == std::numeric_limits<std::int64_t>::max()
            ? "not a positive integer: "
            : "not an integer from 1 to " + std::to_string(most) + ": ";
    return {0, Error(what + Quoted(text))};
  }
  return {value, std::nullopt};
}

namespace {

// Parses `text` by the field's kind and stores it through the pointer that belongs to that kind,
// which must be set. Each case writes its target after its last test, so a refused text leaves the
// old value in place.
MaybeError SetValue(const Field& field, std::string_view text) {
  switch (field.kind) {
    case FieldKind::kNumber:
    case FieldKind::kAngle: {
      const Result<double> value = field.kind == FieldKind::kAngle
                                       ? ParseAngle(text)
                                       : ParseNumber(text);
      if (!value.ok()) return value.error;
      *field.number = value.value;
      return std::nullopt;
    }
    case FieldKind::kTriple: {
      double parts[3] = {};
      std::string_view rest = text;
      // The first two parts end at the next comma and the third is all that remains. From 1,2,3,4
      // the third part is "3,4", which ParseNumber refuses, so a fourth number cannot slip by.
      for (int i = 0; i < 3; ++i) {
        const std::size_t comma = rest.find(',');
        const std::string_view part = i < 2 ? rest.substr(0, comma) : rest;
        // A missing comma must be caught before the prefix is removed: npos + 1 wraps round to 0,
        // nothing would be cut off, and the text "5" would be read three times as 5,5,5.
        if ((i < 2 && comma == std::string_view::npos) ||
            !ParseNumber(part).ok()) {
          return Error("not three numbers X,Y,Z: " + Quoted(text));
        }
        parts[i] = ParseNumber(part).value;
        if (i < 2) rest.remove_prefix(comma + 1);
      }
      *field.triple = {parts[0], parts[1], parts[2]};
      return std::nullopt;
    }
    case FieldKind::kCount: {
      const Result<std::int64_t> value =
          ParseCount(text, std::numeric_limits<std::int64_t>::max());
      if (!value.ok()) return value.error;
      *field.count = value.value;
      return std::nullopt;
    }
    // An empty text is accepted. For kOptionalText it sets an empty string, which is not the same
    // as leaving the field unset.
    case FieldKind::kText:
    case FieldKind::kOptionalText:
      if (!IsUtf8(text)) return Error("not UTF-8 text");
      if (field.kind == FieldKind::kText) {
        *field.text = text;
      } else {
        *field.maybe_text = std::string(text);
      }
      return std::nullopt;
    // All three store through `amount` and differ in range: kOptionalAmount takes 0 and above,
    // kOptionalPositive takes what is above 0, and kOptionalNumber takes negative numbers too.
    case FieldKind::kOptionalAmount:
    case FieldKind::kOptionalNumber:
    case FieldKind::kOptionalPositive: {
      const Result<double> value = field.kind == FieldKind::kOptionalAmount
                                       ? ParseAmount(text)
                                       : ParseNumber(text);
      if (!value.ok()) return value.error;
      if (field.kind == FieldKind::kOptionalPositive && !(value.value > 0)) {
        return Error("not above 0: " + Quoted(text));
      }
      *field.amount = value.value;
      return std::nullopt;
    }
    case FieldKind::kPositive: {
      const Result<double> value = ParseNumber(text);
      if (!value.ok()) return value.error;
      if (!(value.value > 0)) return Error("not above 0: " + Quoted(text));
      *field.number = value.value;
      return std::nullopt;
    }
    // Adds to the list instead of replacing it, so an option given twice makes two openings; posts
    // work the same way.
    case FieldKind::kOpenings: {
      Result<Opening> opening = ParseOpening(text);
      if (!opening.ok()) return opening.error;
      field.openings->push_back(opening.value);
      return std::nullopt;
    }
    case FieldKind::kPosts: {
      Result<Post> post = ParsePost(text);
      if (!post.ok()) return post.error;
      field.posts->push_back(post.value);
      return std::nullopt;
    }
    case FieldKind::kBoard:
      return Error("set in a parameter file only");
    case FieldKind::kOptionalCountPair: {
      const std::size_t comma = text.find(',');
      const auto refuse = [&] {
        return Error("not two positive integers A,B: " + Quoted(text));
      };
      if (comma == std::string_view::npos) return refuse();
      const std::int64_t most = std::numeric_limits<std::int64_t>::max();
      // The split is at the first comma, so in 2,3,4 the second part is "3,4", which ParseCount
      // refuses for what is left over.
      const Result<std::int64_t> a = ParseCount(text.substr(0, comma), most);
      const Result<std::int64_t> b = ParseCount(text.substr(comma + 1), most);
      if (!a.ok() || !b.ok()) return refuse();
      *field.count_pair = std::array<std::int64_t, 2>{a.value, b.value};
      return std::nullopt;
    }
    case FieldKind::kNumbers: {
      // The list is built apart and moved in at the end, so a bad number halfway leaves the old
      // list whole. An empty part is not a number, so an empty text, "1,,2" and "1," are refused,
      // and an accepted list has at least one number.
      std::vector<double> values;
      std::string_view rest = text;
      while (true) {
        const std::size_t comma = rest.find(',');
        // Without a comma, substr(0, npos) is all of the rest, so the last number needs no case of
        // its own.
        const Result<double> value = ParseNumber(rest.substr(0, comma));
        if (!value.ok()) return Error("not numbers A,B,...: " + Quoted(text));
        values.push_back(value.value);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
      *field.numbers = std::move(values);
      return std::nullopt;
    }
    case FieldKind::kFlag:
    case FieldKind::kOptionalFlag: {
      if (text != "true" && text != "false") {
        return Error("not true or false: " + Quoted(text));
      }
      if (field.kind == FieldKind::kFlag) {
        *field.flag = text == "true";
      } else {
        *field.maybe_flag = text == "true";
      }
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

// Covers openings and posts, to which SetValue appends one record at a time, and the board, which
// it does not take as text. kNumbers is not among them: its plain numbers are replaced as a whole.
bool IsTable(FieldKind kind) {
  return kind == FieldKind::kOpenings || kind == FieldKind::kBoard ||
         kind == FieldKind::kPosts;
}

// Reads 10,20,5,6,2.5 as x 10, y 20, height 5, diameter 6 and hole 2.5. It checks the form alone;
// signs and sizes are stored as given.
Result<Post> ParsePost(std::string_view text) {
  double parts[5] = {};
  std::string_view rest = text;
  for (int i = 0; i < 5; ++i) {
    const std::size_t comma = rest.find(',');
    // True when one of the first four parts has no comma after it, or when the fifth has one. Thus
    // 1,2,3,4 is refused at its fourth part and 1,2,3,4,5,6 at its fifth.
    if ((i < 4) == (comma == std::string_view::npos)) {
      return {{}, Error("not X,Y,H,D,HOLE: " + Quoted(text))};
    }
    const Result<double> v = ParseNumber(rest.substr(0, comma));
    if (!v.ok()) return {{}, Error("not X,Y,H,D,HOLE: " + Quoted(text))};
    parts[i] = v.value;
    if (i < 4) rest.remove_prefix(comma + 1);
  }
  return {{.x = parts[0],
           .y = parts[1],
           .height = parts[2],
           .diameter = parts[3],
           .hole = parts[4]},
          std::nullopt};
}

// Reads a face, a place and a shape: front:10,5,20x8r2 gives x 10, y 5, width 20, height 8 and
// radius 2, and front:10,5,d6 a diameter of 6. Members that the shape does not mention keep the
// defaults of Opening.
Result<Opening> ParseOpening(std::string_view text) {
  const auto refuse = [&] {
    return Result<Opening>{
        {},
        Error("not FACE:X,Y,WxH, FACE:X,Y,WxHrR or FACE:X,Y,dD: " +
              Quoted(text))};
  };
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return refuse();
  Opening o;
  const std::optional<Face> face = FaceNamed(text.substr(0, colon));
  if (!face) {
    return {{},
            Error("not a face (front, back, left, right, floor or top): " +
                  Quoted(text.substr(0, colon)))};
  }
  o.face = *face;
  std::string_view rest = text.substr(colon + 1);
  // Stores before it tells of success, so `o` may hold a 0 from a failed part. That does no harm,
  // as refuse() returns a fresh Opening and drops `o`.
  const auto number = [&](std::string_view part, double& out) {
    const Result<double> v = ParseNumber(part);
    out = v.value;
    return v.ok();
  };
  const std::size_t first = rest.find(',');
  if (first == std::string_view::npos) return refuse();
  const std::size_t second = rest.find(',', first + 1);
  if (second == std::string_view::npos) return refuse();
  if (!number(rest.substr(0, first), o.x) ||
      !number(rest.substr(first + 1, second - first - 1), o.y)) {
    return refuse();
  }
  // The shape is all that follows the second comma, so a third comma stays in it and no number
  // there will accept it.
  const std::string_view shape = rest.substr(second + 1);
  // The d is tested first, because a round shape has no x and would be refused below.
  if (shape.starts_with('d')) {
    double d = 0;
    if (!number(shape.substr(1), d)) return refuse();
    o.diameter = d;
    return {o, std::nullopt};
  }
  const std::size_t by = shape.find('x');
  if (by == std::string_view::npos) return refuse();
  // The search starts at the x, so an r that is found lies after it and round - by - 1 cannot
  // wrap. In 20x8r2, by is 2 and round is 4, which leaves the one character "8" as the height.
  const std::size_t round = shape.find('r', by);
  const std::string_view height = shape.substr(
      by + 1, round == std::string_view::npos ? std::string_view::npos
                                              : round - by - 1);
  if (!number(shape.substr(0, by), o.width) || !number(height, o.height) ||
      (round != std::string_view::npos &&
       !number(shape.substr(round + 1), o.radius))) {
    return refuse();
  }
  return {o, std::nullopt};
}

MaybeError SetFromText(const Field& field, std::string_view text) {
  MaybeError e = SetValue(field, text);
  // An accepted value unsets the optional that would override it, so the later of the two wins: a
  // clearance of 0.3 followed by a margin of 0.2 leaves no clearance set. A refused text leaves
  // the optional alone.
  if (!e && field.overridden_by != nullptr) field.overridden_by->reset();
  return e;
}

std::string FormatNumber(double value) {
  // Zero comes first because the integer branch below would lose the sign of a negative zero. The
  // point in "-0.0" keeps it a float in TOML, where the integer -0 equals 0.
  if (value == 0) return std::signbit(value) ? "-0.0" : "0";
  // Whole numbers that a double holds exactly read best without a point.
  if (std::fabs(value) < 0x1p53 && value == std::trunc(value)) {
    // 60.0 is written as "60". The bound on the value also keeps this cast within the range of the
    // integer, outside which it would be undefined.
    return std::to_string(static_cast<std::int64_t>(value));
  }
  char buffer[64];
  const auto [end, error] = FloatToChars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, end);
  // TOML reads digits alone as an integer, which may not hold the value.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

// Lists the fields of a BoxParams and the cell count. The pointers lead into `record` and `cells`,
// while the defaults are read here for the help texts and not kept.
std::vector<Field> RecordFields(BoxParams& record, std::int64_t& cells,
                                const BoxParams& defaults,
                                std::int64_t default_cells) {
  const auto n = [](double v) { return FormatNumber(v); };
  std::vector<Field> fields;
  Field size{.key = "size",
             .option = "--size",
             .value_name = "X,Y,Z",
             .help = "inner size, mm (default " + n(defaults.Size.x) + "," +
                     n(defaults.Size.y) + "," + n(defaults.Size.z) + ")",
             .kind = FieldKind::kTriple};
  // The pointer is set before push_back, which copies the Field; set afterwards, it would be
  // missing from the copy in the list.
  size.triple = &record.Size;
  fields.push_back(size);
  const auto number = [&](const char* key, const char* option,
                          const char* value_name, const std::string& help,
                          double& target, double fallback,
                          FieldKind kind = FieldKind::kNumber) {
    Field f{.key = key,
            .option = option,
            .value_name = value_name,
            .help = help + " (default " + n(fallback) + ")",
            .kind = kind};
    // `target` is a reference, so this is the address of the record's own member and stays good
    // after the lambda returns.
    f.number = &target;
    fields.push_back(f);
  };
  number("wall", "--wall", "MM", "wall thickness, mm", record.Wall,
         defaults.Wall);
  number("bottom_top_ratio", "--bottom-top-ratio", "R",
         "the closing's place: 0 top, 1 bottom", record.BottomTopRatio,
         defaults.BottomTopRatio);
  number("corner_radius", "--corner-radius", "MM",
         "rounding of edges and corners, mm", record.CornerRadius,
         defaults.CornerRadius);
  // The kind kAngle lets "5deg" through; the default in the help is printed as the record holds
  // it, in radians.
  number("taper", "--taper", "A", "recess taper, radians or 5deg", record.Taper,
         defaults.Taper, FieldKind::kAngle);
  number("closing_height", "--closing-height", "MM", "recess depth, mm",
         record.ClosingHeight, defaults.ClosingHeight);
  number("margin", "--margin", "MM", "recess clearance, mm", record.Margin,
         defaults.Margin);
  Field count{.key = "cells",
              .option = "--cells",
              .value_name = "N",
              .help = "cells along the longest side (default " +
                      std::to_string(default_cells) + ")",
              .kind = FieldKind::kCount};
  count.count = &cells;
  fields.push_back(count);
  Field text{.key = "text",
             .option = "--text",
             .value_name = "TEXT",
             .help = "free text kept with the box (default \"\")",
             .kind = FieldKind::kText};
  text.text = &record.Text;
  fields.push_back(text);
  return fields;
}

// Puts the box's fields first and the design's own after them. All the pointers lead into `design`
// and `cells`, so `design` must stay where it is for as long as the list or a copy of a Field is
// used.
std::vector<Field> DesignFields(Design& design, std::int64_t& cells,
                                const Design& defaults,
                                std::int64_t default_cells) {
  std::vector<Field> fields =
      RecordFields(design.box, cells, defaults.box, default_cells);
  // RecordFields knows nothing of the clearance, so the link is added here: setting the margin
  // unsets the clearance. The field is found by its key, so renaming "margin" there without
  // changing it here would drop the link silently.
  for (Field& f : fields) {
    if (f.key == "margin") f.overridden_by = &design.clearance;
  }
  // With an empty option name, CommandLine::AddFields passes this field over, so it gets no option
  // on the command line; `lid` below is the same. Being optional, it can also tell "not given"
  // from false.
  Field hollow{.key = "hollow",
               .option = "",
               .value_name = "",
               .help = "",
               .kind = FieldKind::kOptionalFlag};
  hollow.maybe_flag = &design.hollow;
  fields.push_back(hollow);
  Field lid{.key = "lid",
            .option = "",
            .value_name = "",
            .help = "",
            .kind = FieldKind::kFlag};
  lid.flag = &design.lid;
  fields.push_back(lid);
  Field clearance{.key = "clearance",
                  .option = "--clearance",
                  .value_name = "MM",
                  .help = "gap round the lid's plug, mm; sets --margin",
                  .kind = FieldKind::kOptionalNumber};
  clearance.amount = &design.clearance;
  fields.push_back(clearance);
  Field nozzle{.key = "nozzle",
               .option = "--nozzle",
               .value_name = "MM",
               .help = "the printer's line width, mm (default " +
                       FormatNumber(defaults.nozzle) + ")",
               .kind = FieldKind::kPositive};
  nozzle.number = &design.nozzle;
  fields.push_back(nozzle);
  Field opening{.key = "opening",
                .option = "--opening",
                .value_name = "F:X,Y,S",
                .help = "add a hole in face F at X,Y: S is WxH, WxHrR or dD",
                .kind = FieldKind::kOpenings};
  opening.openings = &design.openings;
  fields.push_back(opening);
  // Both counts must be at least 1, as ParseCount refuses 0; a single compartment along an axis is
  // written as 1.
  Field dividers{.key = "dividers",
                 .option = "--dividers",
                 .value_name = "NX,NY",
                 .help = "compartments: NX by NY of equal width",
                 .kind = FieldKind::kOptionalCountPair};
  dividers.count_pair = &design.dividers;
  fields.push_back(dividers);
  // Given twice, this option keeps the second list alone, unlike --opening and --post, which add
  // up.
  Field divider_x{.key = "divider_x",
                  .option = "--divider-x",
                  .value_name = "X,...",
                  .help = "or dividers centred at these x from the inner -x",
                  .kind = FieldKind::kNumbers};
  divider_x.numbers = &design.divider_x;
  fields.push_back(divider_x);
  Field divider_y{.key = "divider_y",
                  .option = "--divider-y",
                  .value_name = "Y,...",
                  .help = "and at these y from the inner -y",
                  .kind = FieldKind::kNumbers};
  divider_y.numbers = &design.divider_y;
  fields.push_back(divider_y);
  Field divider_wall{.key = "divider_wall",
                     .option = "--divider-wall",
                     .value_name = "MM",
                     .help = "the dividers' thickness, mm (default: the wall)",
                     .kind = FieldKind::kOptionalPositive};
  divider_wall.amount = &design.divider_wall;
  fields.push_back(divider_wall);
  Field snap{.key = "snap",
             .option = "--snap",
             .value_name = "D",
             .help = "snap the lid shut: a bead D deep on its lip, mm",
             .kind = FieldKind::kOptionalPositive};
  snap.amount = &design.snap;
  fields.push_back(snap);
  const auto text = [&](const char* key, const char* option,
                        const char* value_name, const char* help,
                        std::optional<std::string>& target) {
    Field f{.key = key,
            .option = option,
            .value_name = value_name,
            .help = help,
            .kind = FieldKind::kOptionalText};
    f.maybe_text = &target;
    fields.push_back(f);
  };
  text("label", "--label", "TEXT",
       "text cut into the lid's top (default: none)", design.label);
  text("wall_label", "--wall-label", "FACE:TEXT",
       "text standing out of the front/back/left/right wall",
       design.wall_label);
  text("font", "--font", "PATH", "the labels' font (default: DejaVu Sans Bold)",
       design.font);
  Field depth{.key = "label_depth",
              .option = "--label-depth",
              .value_name = "MM",
              .help = "depth a label is cut or stands out, mm (default " +
                      FormatNumber(defaults.label_depth) + ")",
              .kind = FieldKind::kPositive};
  depth.number = &design.label_depth;
  fields.push_back(depth);
  // Serves the optional numbers, which share the `amount` pointer; `kind` decides whether 0 and
  // negative values are refused.
  const auto optional = [&](const char* key, const char* option,
                            const char* value_name, const char* help,
                            std::optional<double>& target,
                            FieldKind kind = FieldKind::kOptionalNumber) {
    Field f{.key = key,
            .option = option,
            .value_name = value_name,
            .help = help,
            .kind = kind};
    f.amount = &target;
    fields.push_back(f);
  };
  optional("label_size", "--label-size", "MM",
           "the labels' capital height, mm (default: as fits)",
           design.label_size, FieldKind::kOptionalPositive);
  // Set together by the program's --label-at X,Y.
  optional("label_x", "", "", "", design.label_x);
  // The default kind, kOptionalNumber, applies to both coordinates, so negative places can be
  // given.
  optional("label_y", "", "", "", design.label_y);
  // Has no option, and SetValue refuses its kind as well, so SetFromText cannot fill it.
  Field board{.key = "board",
              .option = "",
              .value_name = "",
              .help = "",
              .kind = FieldKind::kBoard};
  board.board = &design.board;
  fields.push_back(board);
  Field post{.key = "post",
             .option = "--post",
             .value_name = "X,Y,H,D,HOLE",
             .help =
                 "add a post on the floor at X,Y: H high, D wide, a "
                 "screw hole HOLE wide",
             .kind = FieldKind::kPosts};
  post.posts = &design.posts;
  fields.push_back(post);
  return fields;
}

}  // namespace dorvik::params
