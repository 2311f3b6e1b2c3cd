// The record's fields as text and as a parameter file: numbers read and
// written so that every double comes back with the same bits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "params/command_line.h"
#include "params/fields.h"
#include "params/params_file.h"
#include "params/quoting.h"
#include "params/toml_outline.h"
#include "tests/support/box_examples.h"

namespace dorvik::params {
namespace {

// The value's 64 bits as an integer, so that a comparison also tells -0.0 from 0.0, which == takes
// for equal. memcpy reads them without breaking the aliasing rules.
std::uint64_t Bits(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// The fields work on this object's own box and cells: FormatParams reads the values through them
// and ReadParams stores through them. The members must stay in this order, since fields is
// initialised from the two above it.
struct Record {
  BoxParams box;
  std::int64_t cells = 300;
  std::vector<Field> fields = RecordFields(box, cells, BoxParams{}, 300);
};

// The whole text must be the number: a sign, a leading point and an exponent are taken, but
// nothing may stand before or after it.
TEST(ParamsTest, NumbersReadAsWritten) {
  struct Case {
    const char* text;
    double value;
  };
  // 4.9e-324 lies nearest the smallest subnormal double, so it is a number like the others, while
  // 1e-400 further down would round to 0 and is refused.
  for (const Case& c :
       {Case{"12", 12}, Case{"+12", 12}, Case{"-0.5", -0.5}, Case{".5", 0.5},
        Case{"1e-3", 1e-3}, Case{"1E3", 1000}, Case{"4.9e-324", 4.9e-324}}) {
    const Result<double> r = ParseNumber(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error->Text();
    EXPECT_EQ(r.value, c.value) << c.text;
  }
  // EXPECT_EQ would pass for either zero, so the sign is asked for on its own.
  EXPECT_TRUE(std::signbit(ParseNumber("-0").value));
  // Among the refused are a decimal comma, hexadecimal, the names of values that are not finite,
  // and numbers beyond either end of a double's range.
  for (const char* bad :
       {"", "+", "-", "x", "1x", "1 ", " 1", "1,5", "0x1p3", "+-1", "++1", "1e",
        "e5", "nan", "inf", "-infinity", "1e400", "1e-400"}) {
    EXPECT_FALSE(ParseNumber(bad).ok()) << "'" << bad << "'";
  }
  // Degrees go through a conversion that may round, so a few units in the last place are allowed;
  // a number without a unit must come back exactly.
  EXPECT_DOUBLE_EQ(ParseAngle("180deg").value, M_PI);
  EXPECT_EQ(ParseAngle("0.25").value, 0.25);
  EXPECT_FALSE(ParseAngle("deg").ok());
  // The second argument is the upper limit: with 1000, 1001 is refused, and so is 0. A count is
  // written in plain digits, so 1.0 and 1e3 fail although their values are whole.
  EXPECT_EQ(ParseCount("300", 1000).value, 300);
  for (const char* bad : {"0", "-1", "1001", "1.0", "1e3", "", "3 "}) {
    EXPECT_FALSE(ParseCount(bad, 1000).ok()) << bad;
  }
}

// Random bit patterns over the whole range of doubles, and the awkward
// ones: every finite one is written so that it reads back the same.
TEST(ParamsTest, EveryFiniteDoubleRoundTrips) {
  // A fixed seed, so a failure comes back with the same values on the next run.
  std::mt19937_64 random(11);
  // 2^53 is where doubles stop holding every whole number. 2^63 and 1.5e19 do not fit the signed
  // 64-bit integers of TOML, so they must not be written as such.
  std::vector<double> values = {
      0.1,     -0.0,   0.0,    1e-300,  5e-324,
      1e300,   0x1p53, 0x1p63, 1.5e19,  -1.7976931348623157e308,
      1.0 / 3, 100,    -7,     2.5e-310};
  while (values.size() < 20000) {
    const std::uint64_t b = random();
    double v;
    std::memcpy(&v, &b, sizeof v);
    // A pattern with all exponent bits set is an infinity or a NaN; it is passed over and another
    // one drawn.
    if (std::isfinite(v)) values.push_back(v);
  }
  Record out;
  Record in;
  // Each file carries five values, so the 20000 make 4000 files. The last starts at index 19995
  // and ends at 19999, which the bound i + 4 still admits.
  for (std::size_t i = 0; i + 4 < values.size(); i += 5) {
    out.box.Size = {values[i], values[i + 1], values[i + 2]};
    out.box.Wall = values[i + 3];
    out.box.Taper = values[i + 4];
    const std::string text = FormatParams(out.fields);
    const MaybeError e = ReadParams(text, "t.toml", in.fields);
    ASSERT_FALSE(e) << e->Text() << "\n" << text;
    EXPECT_EQ(Bits(in.box.Size.x), Bits(out.box.Size.x)) << text;
    EXPECT_EQ(Bits(in.box.Size.y), Bits(out.box.Size.y)) << text;
    EXPECT_EQ(Bits(in.box.Size.z), Bits(out.box.Size.z)) << text;
    EXPECT_EQ(Bits(in.box.Wall), Bits(out.box.Wall)) << text;
    EXPECT_EQ(Bits(in.box.Taper), Bits(out.box.Taper)) << text;
  }
}

// Text must come back byte for byte: quotes, backslashes and control characters need escapes in
// the file, and "\r\n" must not turn into "\n".
TEST(ParamsTest, TextRoundTrips) {
  Record out;
  Record in;
  for (const std::string& text :
       {std::string(""), std::string("plain"), std::string("\"quoted\" \\"),
        std::string("lines\nand\r\ntabs\t"), std::string("\x01\x1f\x7f"),
        std::string("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xa6"),
        std::string(5000, '"')}) {
    out.box.Text = text;
    const std::string file = FormatParams(out.fields);
    const MaybeError e = ReadParams(file, "t.toml", in.fields);
    ASSERT_FALSE(e) << e->Text() << "\n" << file;
    EXPECT_EQ(in.box.Text, text) << file;
  }
  // The file is UTF-8, so the text must be.
  for (const char* bad :
       {"\xff", "\xc3", "\xc0\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80"}) {
    // The text is set through the last field, so this relies on RecordFields putting it last. A
    // true result is an error. The cases are a byte UTF-8 never uses, a sequence cut short, an
    // overlong form, a surrogate, and a code point just above U+10FFFF.
    EXPECT_TRUE(SetFromText(out.fields.back(), bad)) << bad;
  }
}

// The forms of an opening on the command line, and what is not one.
TEST(ParamsTest, OpeningsReadAsGiven) {
  struct Case {
    const char* text;
    Face face;
    double x, y, width, height, radius, diameter;
  };
  // After the face and the position comes either WIDTHxHEIGHT, with an optional r and radius, or d
  // and a diameter. So "front:20,8,12x11r1" is at 20,8, 12 wide and 11 high with radius 1. What a
  // form does not give is expected as 0.
  for (const Case& c :
       {Case{"front:20,8,12x11r1", Face::kFront, 20, 8, 12, 11, 1, 0},
        Case{"top:1.5,-2,3x4", Face::kTop, 1.5, -2, 3, 4, 0, 0},
        Case{"left:30,15,d8", Face::kLeft, 30, 15, 0, 0, 0, 8},
        Case{"floor:1e1,2,d0.5", Face::kFloor, 10, 2, 0, 0, 0, 0.5}}) {
    const Result<Opening> o = ParseOpening(c.text);
    ASSERT_TRUE(o.ok()) << c.text << ": " << o.error->Text();
    EXPECT_EQ(o.value.face, c.face) << c.text;
    EXPECT_EQ(o.value.x, c.x) << c.text;
    EXPECT_EQ(o.value.y, c.y) << c.text;
    EXPECT_EQ(o.value.width, c.width) << c.text;
    EXPECT_EQ(o.value.height, c.height) << c.text;
    EXPECT_EQ(o.value.radius, c.radius) << c.text;
    // The diameter is optional in an Opening; value_or turns an absent one into the 0 the
    // rectangular cases list.
    EXPECT_EQ(o.value.diameter.value_or(0), c.diameter) << c.text;
  }
  for (const char* bad :
       {"", "front", "front:", "front:1,2", "front:1,2,", "front:1,2,3",
        "front:1,2,3x", "front:1,2,x3", "front:1,2,3x4r", "front:1,2,d",
        "front:1,2,dx", "front:1;2,d3", "Front:1,2,d3", "front:1,2,3x4r1x",
        "front:nan,2,d3", "front:1,2,3,d3"}) {
    EXPECT_FALSE(ParseOpening(bad).ok()) << "'" << bad << "'";
  }
}

TEST(ParamsTest, PostsReadAsGiven) {
  // The five numbers are x, y, height, diameter and hole, in that order. A height of -3 and a hole
  // of 0 are taken here: this reader refuses bad form, not odd sizes.
  const Result<Post> p = ParsePost("1,2.5,-3,4e0,0");
  ASSERT_TRUE(p.ok()) << p.error->Text();
  EXPECT_EQ(p.value.x, 1);
  EXPECT_EQ(p.value.y, 2.5);
  EXPECT_EQ(p.value.height, -3);
  EXPECT_EQ(p.value.diameter, 4);
  EXPECT_EQ(p.value.hole, 0);
  for (const char* bad : {"", "1,2,3,4", "1,2,3,4,5,6", "1,2,3,4,", ",1,2,3,4",
                          "1,2,x,4,5", "1,2,3,4,nan"}) {
    EXPECT_FALSE(ParsePost(bad).ok()) << "'" << bad << "'";
  }
}

// A whole design written and read back: every field the same, and the same
// file again.
TEST(ParamsTest, DesignRoundTrips) {
  Design out;
  std::int64_t cells = 77;
  // The fields are made while the design is still empty and written only after it is filled, so
  // they must look at the design when FormatParams runs, not keep what it held here.
  const std::vector<Field> out_fields = DesignFields(out, cells, Design{}, 300);
  out.box.Size = {60, 40.5, 0.1};
  out.hollow = false;
  out.lid = true;
  out.clearance = -0.25;
  out.nozzle = 0.35;
  Opening vents;
  vents.face = Face::kTop;
  vents.x = 30;
  // One third has no finite decimal form, so it comes back with the same bits only if enough
  // digits are written.
  vents.y = 1.0 / 3;
  vents.width = 2;
  vents.height = 14;
  vents.radius = 1;
  vents.count = {5, 2};
  vents.pitch = {4, 16.5};
  Opening hole;
  hole.face = Face::kRight;
  hole.diameter = 8;
  out.openings = {vents, hole};
  Board board;
  board.size = {85, 56};
  board.thickness = 1.4;
  board.height = 5;
  board.x = 2.5;
  board.y = 0.1;
  board.post_hole = 2.2;
  board.socket_clearance = 0.75;
  // One hole gives its own post_hole and the other leaves it out: an absent value must come back
  // absent, not as 0 or as the board's 2.2.
  board.holes = {{.x = 3.5, .y = 3.5, .diameter = 2.7, .post_hole = 2},
                 {.x = 61.5, .y = 52.5, .diameter = 2.7, .post_hole = {}}};
  board.sockets = {{.face = Face::kRight,
                    .x = 45.75,
                    .width = 16,
                    .height = 13.5,
                    .z = -0.5}};
  out.board = board;
  out.posts = {{.x = 5, .y = 6, .height = 7, .diameter = 8, .hole = 0}};
  const std::string text = FormatParams(out_fields);

  Design in;
  // The target starts with values unlike the file's: the cells must go from 1 to 77, and this
  // margin must not turn up when the design is written again.
  in.box.Margin = 7;
  std::int64_t in_cells = 1;
  const std::vector<Field> in_fields =
      DesignFields(in, in_cells, Design{}, 300);
  const MaybeError e = ReadParams(text, "d.toml", in_fields);
  ASSERT_FALSE(e) << e->Text() << "\n" << text;
  // Equal text alone would miss a field that is never written at all, so the values are checked
  // one by one below.
  EXPECT_EQ(FormatParams(in_fields), text);
  EXPECT_EQ(in_cells, 77);
  EXPECT_EQ(in.hollow, false);
  EXPECT_TRUE(in.lid);
  EXPECT_EQ(in.clearance, -0.25);
  EXPECT_EQ(in.nozzle, 0.35);
  ASSERT_EQ(in.openings.size(), 2u);
  EXPECT_EQ(in.openings[0].face, Face::kTop);
  EXPECT_EQ(Bits(in.openings[0].y), Bits(1.0 / 3));
  EXPECT_EQ(in.openings[0].count, vents.count);
  EXPECT_EQ(in.openings[0].pitch, vents.pitch);
  EXPECT_EQ(in.openings[1].diameter, 8);
  ASSERT_TRUE(in.board);
  EXPECT_EQ(in.board->size.y, 56);
  EXPECT_EQ(in.board->socket_clearance, 0.75);
  ASSERT_EQ(in.board->holes.size(), 2u);
  EXPECT_EQ(in.board->holes[0].post_hole, 2);
  EXPECT_FALSE(in.board->holes[1].post_hole);
  ASSERT_EQ(in.board->sockets.size(), 1u);
  EXPECT_EQ(in.board->sockets[0].face, Face::kRight);
  EXPECT_EQ(in.board->sockets[0].z, -0.5);
  ASSERT_EQ(in.posts.size(), 1u);
  EXPECT_EQ(in.posts[0].diameter, 8);
  // The clearance stands for the margin: the file has no margin.
  EXPECT_EQ(text.find("margin"), std::string::npos) << text;
}

// The worked example's file is the record the tests use.
TEST(ParamsTest, WorkedExampleFileIsTheExampleRecord) {
  Record r;
  // A true result is an error here too. The path is joined to the source directory at compile
  // time, so the test does not depend on where it is run.
  ASSERT_FALSE(ReadParamsFile(
      DORVIK_SOURCE_DIR "/examples/params/worked-example.toml", r.fields));
  const BoxParams want = testing::ExampleParams();
  EXPECT_EQ(r.box.Size.x, want.Size.x);
  EXPECT_EQ(r.box.Size.y, want.Size.y);
  EXPECT_EQ(r.box.Size.z, want.Size.z);
  EXPECT_EQ(r.box.Wall, want.Wall);
  EXPECT_EQ(r.box.BottomTopRatio, want.BottomTopRatio);
  EXPECT_EQ(r.box.CornerRadius, want.CornerRadius);
  EXPECT_EQ(r.box.Taper, want.Taper);
  EXPECT_EQ(r.box.ClosingHeight, want.ClosingHeight);
  EXPECT_EQ(r.box.Margin, want.Margin);
  EXPECT_EQ(r.box.Text, want.Text);
  EXPECT_EQ(r.cells, 300);
}

// Raw input as the messages show it: one line, and short.
TEST(ParamsTest, RawInputIsShownEscapedAndCut) {
  const std::string ellipsis = "\u2026";
  // Bytes that are not valid UTF-8 are escaped one by one: in "\xff\xc3(" the \xc3 has no
  // continuation byte after it, so it is escaped and the bracket stays. The limit is 64 characters
  // of input, an escape counting as one: 63 x and a newline are shown whole, though they take 65
  // columns.
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"plain 3.5", "plain 3.5"},
      {"1\n2\r\t", "1\\n2\\r\\t"},
      {"a\\b", "a\\\\b"},
      {std::string("\x00\x1b\x7f", 3), "\\x00\\x1b\\x7f"},
      {"caf\xc3\xa9 \xf0\x9f\x93\xa6", "caf\xc3\xa9 \xf0\x9f\x93\xa6"},
      {"\xff\xc3(\xed\xa0\x80", "\\xff\\xc3(\\xed\\xa0\\x80"},
      {std::string(64, 'x'), std::string(64, 'x')},
      {std::string(65, 'x'), std::string(64, 'x') + ellipsis},
      // Cut by characters as shown, never inside one.
      {std::string(63, 'x') + "\n", std::string(63, 'x') + "\\n"},
      {std::string(63, 'x') + "\xc3\xa9\xc3\xa9",
       std::string(63, 'x') + "\xc3\xa9" + ellipsis},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Shown(c.text), c.shown) << c.text;
    EXPECT_EQ(Quoted(c.text), "'" + c.shown + "'") << c.text;
  }
  // A whole message keeps its backslashes, which its values' escapes are,
  // and of a long one its two ends.
  EXPECT_EQ(OneLine("--wall: not a number: '1\\n2'"),
            "--wall: not a number: '1\\n2'");
  EXPECT_EQ(OneLine("open a\nb: no such file"), "open a\\nb: no such file");
  const std::string path(100000, 'p');
  const std::string shown = OneLine("open " + path + ": no such file");
  // The limit is 300 characters, 150 from each end: "open " and 145 p in front, 136 p and the 14
  // of ": no such file" behind. The reason at the end thus outlasts a path of any length.
  EXPECT_EQ(shown, "open " + std::string(145, 'p') + ellipsis +
                       std::string(136, 'p') + ": no such file");
  EXPECT_EQ(OneLine(std::string(300, 'm')), std::string(300, 'm'));
  // Each stray byte counts as one character but is shown as the four of \xc3, so the 150 kept in
  // front take 600 bytes before the ellipsis.
  EXPECT_EQ(OneLine(std::string(301, '\xc3')).find(ellipsis), 150 * 4);
}

// A float the parser reads as 0 is refused where its digits say it is not
// one, as ParseNumber refuses it; a zero written any way is a zero.
TEST(ParamsTest, NumbersTooSmallForADoubleAreRefused) {
  Record r;
  // With only zeros for digits the exponent does not matter, however small, and underscores
  // between digits are passed over. The sign of -0e-999 is kept.
  ASSERT_FALSE(
      ReadParams("wall = 0.0\nmargin = -0e-999\ncorner_radius = "
                 "0.0_0e1_0\n",
                 "z.toml", r.fields));
  EXPECT_EQ(r.box.Wall, 0);
  EXPECT_TRUE(std::signbit(r.box.Margin));
  // 4.9e-325 is less than half the smallest double and would round to 0. In the last case two-byte
  // characters stand before the number on its line, where a count of characters and a count of
  // bytes differ.
  for (const char* text : {"wall = 1e-400\n", "wall = 4.9e-325\n",
                           "wall = -0.1e-330\n", "size = [1e-999, 1, 1]\n",
                           "size = [\"\xc3\xa9\xc3\xa9\", 1e-400, 1]\n"}) {
    Record bad;
    const MaybeError e = ReadParams(text, "u.toml", bad.fields);
    ASSERT_TRUE(e) << text;
    // The message is checked as well, since the size that holds a string could be refused for its
    // type instead.
    EXPECT_NE(e->Text().find(": out of range: '"), std::string::npos)
        << e->Text();
  }
}

// How deep keys lie, with everything that hides a bracket or a dot: the
// line of the first key past three deep, or 0.
TEST(ParamsTest, KeysDeeperThanTheLimitAreFound) {
  const struct {
    std::string text;
    std::size_t line;
  } cases[] = {
      {"a.b.c = 1\n", 0},
      {"a.b.c.d = 1\n", 1},
      {"x = 1\n[a.b]\nc = 1\n", 0},
      {"[a.b]\nc.d = 1\n", 2},
      {"[[a.b]]\n[[a.b.c]]\nd = [2, 3]\n", 3},
      {"[ a . \"b.c\" . 'd.e' ]\n", 0},
      {"[a.b.c.d]\n", 1},
      {"[[a.b.c.d]]\n", 1},
      {"a = {b = {c = 1}}\n", 0},
      {"a = {b = 1, c = {d = {e = 1}}}\n", 1},
      {"a = [{b = {c = 1}}, {d = 1}]\n", 0},
      {"a = [[{b = 1}], [{c.d = [1, {e = 1}]}]]\n", 1},
      {"a = [[[[[[1]]]]]]\n", 0},
      // Multi-line arrays, and keys after them.
      {"a = [\n  {b.c = 1},\n  {d.e.f = 1},\n]\n", 3},
      {"a = [\n1,\n]\nb.c.d.e = 1\n", 4},
      // Inside strings and comments nothing counts.
      {"a = \"[b.c.d.e]\"\n", 0},
      {"a = 'x.y.z = {'\nb = 1 # [c.d.e.f]\n", 0},
      {"a = \"\"\"\n[b.c.d.e]\n\"\"\"\nf.g.h.i = 1\n", 4},
      {"a = \"\"\"x\\\"\"\"\"\"\"\nb.c.d.e = 1\n", 2},
      {"a = '''\n'' [b.c.d.e]'''''\nf.g.h.i = 1\n", 3},
      {"a = \"\\\"{\"\nb.c.d.e = 1\n", 2},
      {"\"a.b.c.d\" = 1\n", 0},
      // Text that is not TOML: an unclosed string ends with its line.
      {"a = \"[\nb.c.d.e = 1\n", 2},
      {"]]]}}}\na.b.c.d = 1\n", 2},
      {std::string(100000, '['), 0},
      {std::string(100000, '{'), 0},
  };
  // Three is the deepest level allowed. The runs of 100000 open brackets hold no key, so they give
  // 0, and the scan must get through them without failing.
  for (const auto& c : cases) {
    EXPECT_EQ(TooDeepLine(c.text, 3), c.line) << c.text;
  }
}

// An option's description past 80 columns is broken between words onto
// lines under it, at its column; a short one, and a word longer than a
// line, stay as they are.
TEST(ParamsTest, HelpFitsEightyColumns) {
  const std::string long_word(60, 'w');
  struct Case {
    std::string help;
    std::vector<std::string> lines;
  };
  // Descriptions start at column 28, which leaves 52 of the 80. The first ten words of the long
  // case take 48, and " eleven" would make 55, so it starts the next line.
  const std::string pad(28, ' ');
  const Case cases[] = {
      {"a short line", {"  --opt V                   a short line"}},
      {"one two three four five six seven eight nine ten eleven twelve "
       "thirteen fourteen fifteen sixteen seventeen eighteen nineteen",
       {"  --opt V                   one two three four five six seven eight "
        "nine ten",
        pad + "eleven twelve thirteen fourteen fifteen sixteen",
        pad + "seventeen eighteen nineteen"}},
      {"lead " + long_word + " tail",
       {"  --opt V                   lead", pad + long_word + " tail"}},
      {long_word + "xxxxxxxxxx",
       {"  --opt V                   " + long_word + "xxxxxxxxxx"}},
  };
  // A word too long for any line moves to a line of its own only if something stands before it; as
  // the first word it stays beside the option, so no empty line comes before it.
  for (const Case& c : cases) {
    CommandLine line("prog", "", "");
    line.AddOption("--opt", "V", c.help,
                   [](const std::string&) { return MaybeError(); });
    const std::string help = line.Help();
    std::string expected;
    for (const std::string& l : c.lines) expected += l + "\n";
    // The newlines at both ends make the match cover whole lines: nothing may stand before the
    // option or follow the last word.
    EXPECT_NE(help.find("\n" + expected), std::string::npos)
        << help << "\nwants\n"
        << expected;
  }
}

}  // namespace
}  // namespace dorvik::params
