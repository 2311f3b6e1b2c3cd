/*
 * Turns the text of a TOML parameter file into values behind a list of Field records, and writes
 * such records back as TOML. ReadParamsFile opens the path or standard input and reads it within a
 * size limit. ReadParams then refuses deep nesting before parsing, matches the keys to the fields,
 * looks for conflicts and underflow, and runs SetFromNode over all the values once as a check and
 * once to set them. Errors carry the name and line, found through a node pointer, `at`, that the
 * readers move to the node at fault. FormatParams writes plain keys first and tables last, as TOML
 * needs.
 */
#include "params/params_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <toml++/toml.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "params/quoting.h"
#include "params/toml_outline.h"

namespace dorvik::params {
namespace {

std::string Lower(std::string text) {
  for (char& ch : text) {
    // The cast matters: std::tolower is undefined for a negative char other than EOF, which a byte
    // of 0x80 or above is where char is signed.
    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  }
  return text;
}

// Works on a local buffer with strerror_r rather than strerror, whose shared text another thread
// may overwrite. The two forms of strerror_r return different types, so the choice has to be made
// by the preprocessor.
std::string SystemError(int error) {
  char buffer[256];
#if defined(__GLIBC__)
  // The GNU strerror_r: it returns the text, in the buffer or not.
  return Lower(strerror_r(error, buffer, sizeof buffer));
#else
  // The POSIX one: the text in the buffer, or a failure.
  if (strerror_r(error, buffer, sizeof buffer) != 0) {
    return "error " + std::to_string(error);
  }
  return Lower(buffer);
#endif
}

// "NAME:LINE: " for a place in the file, "NAME: " where there is none.
std::string Where(const std::string& name, const toml::source_region& at) {
  if (at.begin.line == 0) return name + ": ";
  return name + ":" + std::to_string(at.begin.line) + ": ";
}

// A TOML number as a double: an integer or a float, finite.
Result<double> NumberOf(const toml::node& node) {
  if (const auto* i = node.as_integer()) {
    // An integer is accepted wherever a number is wanted, so "wall = 2" works as "wall = 2.0"
    // does. Above 2^53 the conversion may round.
    return {static_cast<double>(i->get()), std::nullopt};
  }
  if (const auto* f = node.as_floating_point()) {
    // TOML has literals for inf and nan, so a file that parses can still hold them. They stop
    // here, and the range tests of the callers need not think of NaN.
    if (!std::isfinite(f->get())) return {0, Error("NaN or infinity")};
    return {f->get(), std::nullopt};
  }
  return {0, Error("not a number")};
}

// One table of an array of tables, as [[opening]], read key by key. Its
// errors name the entry ("opening 2: width: not a number") and leave in
// `at` the node they are about, for the line.
class Entry {
 public:
  // Starts `at` on the whole table, so that an error without a node of its own, such as a missing
  // key, is reported at the entry's line. The table and the pointer behind `at` are borrowed and
  // must outlive the Entry.
  Entry(const toml::table& table, std::string name, const toml::node*& at)
      : table_(table), name_(std::move(name)), at_(at) {
    at_ = &table;
  }

  // Refuses a key that is not one of `known`.
  MaybeError OnlyKnown(std::initializer_list<std::string_view> known) const {
    // The readers call this before taking any value, so a misspelt optional key, such as "raduis",
    // is refused instead of leaving the default in place unnoticed.
    for (const auto& [key, node] : table_) {
      bool ok = false;
      for (const std::string_view k : known) ok = ok || key.str() == k;
      if (!ok) {
        at_ = &node;
        return Error(name_ + ": unknown key " + Quoted(key.str()));
      }
    }
    return std::nullopt;
  }

  bool Has(std::string_view key) const { return table_.contains(key); }

  // The node at `key`, or nullptr.
  const toml::node* Node(std::string_view key) const { return table_.get(key); }

  // The number at `key` into `out` when there is one.
  MaybeError Maybe(std::string_view key, std::optional<double>& out) const {
    // Absence is no error and leaves `out` as it was. Number can then be called as for a required
    // key, since the key is known to be there.
    if (!Has(key)) return std::nullopt;
    double value = 0;
    MaybeError e = Number(key, value);
    if (!e) out = value;
    return e;
  }

  // The number at `key`, when there is one; or refused when `required`.
  MaybeError Number(std::string_view key, double& out,
                    bool required = true) const {
    const toml::node* node = table_.get(key);
    // When the key is optional and missing, `out` is not touched, so the caller's default stays.
    if (node == nullptr) return required ? Missing(key) : std::nullopt;
    const Result<double> value = NumberOf(*node);
    if (!value.ok()) return Wrong(key, *node, value.error->Text());
    out = value.value;
    return std::nullopt;
  }

  // Two numbers, [A, B], at `key` when there is one; whole numbers of at
  // least 1 when `counts`.
  MaybeError Pair(std::string_view key, std::array<double, 2>& out) const {
    const toml::node* node = table_.get(key);
    // A missing key passes and leaves `out` alone; a caller that requires the pair has to test Has
    // first, as ReadBoard does for "size".
    if (node == nullptr) return std::nullopt;
    const auto* array = node->as_array();
    if (array != nullptr && array->size() == 2) {
      const Result<double> a = NumberOf(*array->get(0));
      const Result<double> b = NumberOf(*array->get(1));
      if (a.ok() && b.ok()) {
        out = {a.value, b.value};
        return std::nullopt;
      }
    }
    return Wrong(key, *node, "not two numbers [A, B]");
  }

  // Differs from Pair in taking TOML integers only: [2, 3] passes, while [2.0, 3] and [0, 3] are
  // refused. A missing key leaves `out` as it is.
  MaybeError Counts(std::string_view key,
                    std::array<std::int64_t, 2>& out) const {
    const toml::node* node = table_.get(key);
    if (node == nullptr) return std::nullopt;
    const auto* array = node->as_array();
    if (array != nullptr && array->size() == 2) {
      const auto* a = array->get(0)->as_integer();
      const auto* b = array->get(1)->as_integer();
      if (a != nullptr && b != nullptr && a->get() >= 1 && b->get() >= 1) {
        out = {a->get(), b->get()};
        return std::nullopt;
      }
    }
    return Wrong(key, *node, "not two positive integers [A, B]");
  }

  MaybeError FaceAt(std::string_view key, Face& out) const {
    const toml::node* node = table_.get(key);
    if (node == nullptr) return Missing(key);
    const auto* s = node->as_string();
    // A node that is not a string and a string that names no face both end as nullopt, and so
    // share one error.
    const std::optional<Face> face =
        s == nullptr ? std::nullopt : FaceNamed(s->get());
    if (!face) {
      return Wrong(key, *node,
                   "not one of \"front\", \"back\", \"left\", \"right\", "
                   "\"floor\", \"top\"");
    }
    out = *face;
    return std::nullopt;
  }

  MaybeError Refuse(const std::string& what) const {
    return Error(name_ + ": " + what);
  }

  MaybeError Missing(std::string_view key) const {
    return Error(name_ + ": no " + std::string(key));
  }
  MaybeError Wrong(std::string_view key, const toml::node& node,
                   const std::string& what) const {
    // Moves `at` from the entry to the value itself, so the line given is that of the key's value
    // and not of the table's header. It can be assigned in a const method because the member is a
    // reference.
    at_ = &node;
    return Error(name_ + ": " + std::string(key) + ": " + what);
  }

 private:
  const toml::table& table_;
  std::string name_;
  const toml::node*& at_;
};

// Each table of `node`, an array of tables [[HEADER]], read by `read` with
// the entry's name: "LABEL N", counted from 1.
template <class T, class Read>
MaybeError ReadTables(const toml::node& node, const std::string& header,
                      const std::string& label, std::vector<T>& out,
                      const toml::node*& at, Read read) {
  // The error below is about the array as a whole; from then on each Entry moves `at` to its own
  // table.
  at = &node;
  const auto* array = node.as_array();
  if (array == nullptr || !array->is_array_of_tables()) {
    return Error(label + ": not an array of tables, [[" + header + "]]");
  }
  // Entries are gathered here and moved to `out` only after the last one is read, so an error in
  // the third leaves `out` without the first two. The new list replaces what `out` held; it is not
  // appended.
  std::vector<T> items;
  for (std::size_t i = 0; i < array->size(); ++i) {
    const Entry entry(*array->get(i)->as_table(),
                      label + " " + std::to_string(i + 1), at);
    // A new item for each table, so an optional key left out takes the type's default and not the
    // value of the entry before.
    T item;
    if (MaybeError e = read(entry, item)) return e;
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return std::nullopt;
}

// Reads keys in a fixed order and stops at the first error, because each step runs only while `r`
// is empty. An entry with several mistakes therefore reports one of them.
MaybeError ReadOpening(const Entry& e, Opening& o) {
  if (MaybeError r = e.OnlyKnown({"face", "x", "y", "width", "height", "radius",
                                  "diameter", "count", "pitch"})) {
    return r;
  }
  MaybeError r = e.FaceAt("face", o.face);
  if (!r) r = e.Number("x", o.x);
  if (!r) r = e.Number("y", o.y);
  if (r) return r;
  // The presence of "diameter" decides the shape: with it, width, height and radius are refused;
  // without it, width and height are required and radius may be left out.
  if (e.Has("diameter")) {
    if (e.Has("width") || e.Has("height") || e.Has("radius")) {
      return e.Refuse("a diameter, or a width and a height, not both");
    }
    double d = 0;
    if (MaybeError d_error = e.Number("diameter", d)) return d_error;
    o.diameter = d;
  } else {
    r = e.Number("width", o.width);
    if (!r) r = e.Number("height", o.height);
    if (!r) r = e.Number("radius", o.radius, false);
    if (r) return r;
  }
  // Both keys may be missing, and the opening then keeps its default count and pitch.
  if (!r) r = e.Counts("count", o.count);
  if (!r) r = e.Pair("pitch", o.pitch);
  return r;
}

// Every key but "hole" is required; without it the post keeps the default hole of its type.
MaybeError ReadPost(const Entry& e, Post& p) {
  if (MaybeError r = e.OnlyKnown({"x", "y", "height", "diameter", "hole"})) {
    return r;
  }
  MaybeError r = e.Number("x", p.x);
  if (!r) r = e.Number("y", p.y);
  if (!r) r = e.Number("height", p.height);
  if (!r) r = e.Number("diameter", p.diameter);
  if (!r) r = e.Number("hole", p.hole, false);
  return r;
}

MaybeError ReadBoardHole(const Entry& e, BoardHole& h) {
  if (MaybeError r = e.OnlyKnown({"x", "y", "diameter", "post_hole"})) {
    return r;
  }
  MaybeError r = e.Number("x", h.x);
  if (!r) r = e.Number("y", h.y);
  if (!r) r = e.Number("diameter", h.diameter);
  // Kept as an optional, so a hole that gives no post_hole of its own stays distinct from one that
  // gives a number, and FormatBoard can leave the key out again.
  if (!r) r = e.Maybe("post_hole", h.post_hole);
  return r;
}

MaybeError ReadSocket(const Entry& e, BoardSocket& s) {
  if (MaybeError r = e.OnlyKnown({"face", "x", "width", "height", "z"})) {
    return r;
  }
  MaybeError r = e.FaceAt("face", s.face);
  if (!r) r = e.Number("x", s.x);
  if (!r) r = e.Number("width", s.width);
  if (!r) r = e.Number("height", s.height);
  if (!r) r = e.Number("z", s.z, false);
  return r;
}

// Fills a local Board and hands it over at the end, so `out` changes only when the whole table,
// with its holes and sockets, has been read.
MaybeError ReadBoard(const toml::node& node, std::optional<Board>& out,
                     const toml::node*& at) {
  const auto* table = node.as_table();
  if (table == nullptr) return Error("board: not a table, [board]");
  const Entry e(*table, "board", at);
  if (MaybeError r =
          e.OnlyKnown({"size", "thickness", "height", "x", "y", "post_hole",
                       "socket_clearance", "hole", "socket"})) {
    return r;
  }
  Board b;
  // Pair lets a missing key pass, which would leave the size at 0 by 0, so its presence is tested
  // first.
  if (!e.Has("size")) return e.Missing("size");
  std::array<double, 2> size{};
  MaybeError r = e.Pair("size", size);
  b.size = {size[0], size[1]};
  if (!r) r = e.Number("thickness", b.thickness);
  if (!r) r = e.Number("height", b.height);
  if (!r) r = e.Number("x", b.x);
  if (!r) r = e.Number("y", b.y);
  if (!r) r = e.Number("post_hole", b.post_hole, false);
  if (!r) r = e.Number("socket_clearance", b.socket_clearance, false);
  if (r) return r;
  if (const toml::node* holes = e.Node("hole")) {
    // The label "board hole" gives errors such as "board hole 2: diameter: not a number".
    // ReadTables moves `at` into the nested array, so the line is that of the hole and not of the
    // board.
    r = ReadTables(*holes, "board.hole", "board hole", b.holes, at,
                   ReadBoardHole);
    if (r) return r;
  }
  if (const toml::node* sockets = e.Node("socket")) {
    r = ReadTables(*sockets, "board.socket", "board socket", b.sockets, at,
                   ReadSocket);
    if (r) return r;
  }
  out = std::move(b);
  return std::nullopt;
}

// Sets `field` from `node`, or says what is wrong with it. The error of a
// table names its entry, and leaves in `at` the node it is about.
MaybeError SetFromNode(const Field& field, const toml::node& node,
                       const toml::node*& at) {
  // The default place for an error is the value itself; only the readers of tables move it further
  // in.
  at = &node;
  switch (field.kind) {
    case FieldKind::kOpenings:
      return ReadTables(node, field.key, field.key, *field.openings, at,
                        ReadOpening);
    case FieldKind::kPosts:
      return ReadTables(node, field.key, field.key, *field.posts, at, ReadPost);
    case FieldKind::kBoard:
      return ReadBoard(node, *field.board, at);
    case FieldKind::kAngle:
      // A string goes through ParseAngle, so "5deg" is taken in degrees. Anything else falls
      // through to the plain number below and is taken in radians.
      if (const auto* s = node.as_string()) {
        const Result<double> angle = ParseAngle(s->get());
        if (!angle.ok()) return angle.error;
        *field.number = angle.value;
        return std::nullopt;
      }
      [[fallthrough]];
    case FieldKind::kNumber: {
      const Result<double> value = NumberOf(node);
      if (!value.ok()) return value.error;
      *field.number = value.value;
      return std::nullopt;
    }
    case FieldKind::kTriple: {
      const auto* array = node.as_array();
      if (array == nullptr || array->size() != 3) {
        return Error("not three numbers [X, Y, Z]");
      }
      // All three parts are read before the target is written, so a bad third number does not
      // leave a triple half changed.
      double parts[3] = {};
      for (std::size_t i = 0; i < 3; ++i) {
        const Result<double> value = NumberOf(*array->get(i));
        if (!value.ok()) return Error("not three numbers [X, Y, Z]");
        parts[i] = value.value;
      }
      *field.triple = {parts[0], parts[1], parts[2]};
      return std::nullopt;
    }
    case FieldKind::kCount: {
      const auto* i = node.as_integer();
      // Only a TOML integer will do: 64 is taken, 64.0 is not.
      if (i == nullptr || i->get() < 1) return Error("not a positive integer");
      *field.count = i->get();
      return std::nullopt;
    }
    case FieldKind::kText:
    case FieldKind::kOptionalText: {
      const auto* s = node.as_string();
      if (s == nullptr) return Error("not a string");
      if (field.kind == FieldKind::kText) {
        *field.text = s->get();
      } else {
        *field.maybe_text = s->get();
      }
      return std::nullopt;
    }
    case FieldKind::kOptionalAmount:
    case FieldKind::kOptionalNumber:
    case FieldKind::kOptionalPositive: {
      const Result<double> value = NumberOf(node);
      if (!value.ok()) return value.error;
      // The three kinds share one target and differ only in range. For 0, kOptionalAmount and
      // kOptionalNumber accept it and kOptionalPositive refuses it; for -1, only kOptionalNumber
      // accepts it.
      if (field.kind == FieldKind::kOptionalAmount && value.value < 0) {
        return Error("negative");
      }
      if (field.kind == FieldKind::kOptionalPositive && !(value.value > 0)) {
        return Error("not above 0");
      }
      *field.amount = value.value;
      return std::nullopt;
    }
    case FieldKind::kPositive: {
      const Result<double> value = NumberOf(node);
      if (!value.ok()) return value.error;
      if (!(value.value > 0)) return Error("not above 0");
      *field.number = value.value;
      return std::nullopt;
    }
    case FieldKind::kOptionalCountPair: {
      const auto* array = node.as_array();
      if (array != nullptr && array->size() == 2) {
        const auto* a = array->get(0)->as_integer();
        const auto* b = array->get(1)->as_integer();
        if (a != nullptr && b != nullptr && a->get() >= 1 && b->get() >= 1) {
          *field.count_pair = std::array<std::int64_t, 2>{a->get(), b->get()};
          return std::nullopt;
        }
      }
      return Error("not two positive integers [A, B]");
    }
    case FieldKind::kNumbers: {
      const auto* array = node.as_array();
      if (array == nullptr) return Error("not an array of numbers [A, B, ...]");
      std::vector<double> values;
      for (std::size_t i = 0; i < array->size(); ++i) {
        const Result<double> value = NumberOf(*array->get(i));
        if (!value.ok()) return Error("not an array of numbers [A, B, ...]");
        values.push_back(value.value);
      }
      *field.numbers = std::move(values);
      return std::nullopt;
    }
    case FieldKind::kFlag:
    case FieldKind::kOptionalFlag: {
      const auto* b = node.as_boolean();
      if (b == nullptr) return Error("not true or false");
      if (field.kind == FieldKind::kFlag) {
        *field.flag = b->get();
      } else {
        *field.maybe_flag = b->get();
      }
      return std::nullopt;
    }
  }
  // Each kind returns from its own case above, so this is reached only by a value outside the
  // enum.
  return std::nullopt;
}

// `text` as a TOML basic string, quoted and escaped.
std::string QuotedString(const std::string& text) {
  // Bytes of 0x80 and above are copied as they are, which keeps UTF-8 text intact. The comparison
  // is made on the unsigned value, since such a byte may be negative as a char and would wrongly
  // pass for a control character.
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
          out += buffer;
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

// The error for a file that is not a regular one, or none.
MaybeError NotRegular(const std::string& path, const struct stat& status) {
  // A FIFO, a socket or a device may have no end or may act on being read, so only a regular file
  // goes on.
  if (S_ISREG(status.st_mode)) return std::nullopt;
  if (S_ISDIR(status.st_mode)) {
    return Error("read " + path + ": is a directory");
  }
  return Error("read " + path + ": not a regular file");
}

// How long a read waits for input before it looks at the cancel flag
// again, in milliseconds. A signal ends the wait at once (poll is never
// restarted after a handler); this bounds the wait for one that comes
// between the look and the poll.
constexpr int kCancelCheckMs = 100;

// Reads `fd` to its end, or fails past kMostParamsBytes or once `cancel`
// is true; `name` names it in errors.
Result<std::string> ReadBounded(int fd, const std::string& name,
                                const std::atomic<bool>* cancel) {
  std::string text;
  char buffer[1 << 14];
  for (;;) {
    // Looked at on every turn, so each timeout, signal or block of data is followed by a check
    // before the next wait.
    if (cancel != nullptr && cancel->load()) {
      return {"", Error("read " + name + ": interrupted")};
    }
    pollfd ready = {fd, POLLIN, 0};
    const int polled = poll(&ready, 1, kCancelCheckMs);
    // Neither a timeout nor a signal is a failure: both go back to the cancel flag, and the loop
    // ends there if it is set.
    if (polled == 0 || (polled < 0 && errno == EINTR)) continue;
    if (polled < 0) {
      return {"", Error("read " + name + ": " + SystemError(errno))};
    }
    // One byte past the limit tells a file that is too large.
    const std::size_t room = kMostParamsBytes + 1 - text.size();
    // The room is at least 1 here, since text above the limit has already returned. That matters
    // because a read of 0 bytes would return 0 and pass for the end of the file.
    const ssize_t n = read(fd, buffer, std::min(sizeof buffer, room));
    // EAGAIN can come from a descriptor that does not block, as the one ReadParamsFile opens; the
    // loop goes back to poll instead of failing.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return {"", Error("read " + name + ": " + SystemError(errno))};
    if (n == 0) return {std::move(text), std::nullopt};
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > kMostParamsBytes) {
      return {"", Error("read " + name + ": larger than " +
                        std::to_string(kMostParamsBytes >> 20) + " MiB")};
    }
  }
}

// The parser's error, named by the key whose statement holds it when
// there is one: "box.toml:1: wall: could not determine value type".
Error ParseError(std::string_view text, const std::string& name,
                 const toml::parse_error& e) {
  std::string what(e.description());
  const std::size_t line = e.source().begin.line;
  const std::string key = line == 0 ? "" : KeyOnLine(text, line);
  // "Error while parsing key-value pair: " says less than the key.
  constexpr std::string_view kWhile = "Error while parsing ";
  const std::size_t colon = what.find(": ");
  // Cuts the parser's phrase up to and including the first ": " and puts the key there instead.
  // Without a key, or when the message has another form, the parser's words are kept whole.
  if (!key.empty() && what.starts_with(kWhile) && colon != std::string::npos) {
    what = Shown(key) + ": " + what.substr(colon + 2);
  }
  if (!what.empty()) {
    what.front() = static_cast<char>(
        std::tolower(static_cast<unsigned char>(what.front())));
  }
  return Error(Where(name, e.source()) + what);
}

// The text of a parameter file by line, for the literals of its values.
class Lines {
 public:
  // Records the byte at which each line starts: "a=1\nb=2" gives 0 and 4. The text is only viewed,
  // so it must outlive this object.
  explicit Lines(std::string_view text) : text_(text) {
    starts_.push_back(0);
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n') starts_.push_back(i + 1);
    }
  }

  // The text of a value on one line, as the parser found it: its columns
  // count characters, from 1, the end's not included.
  std::string_view At(const toml::source_region& at) const {
    // A region without a place, over several lines or outside the text gives an empty view, which
    // keeps the index below in range.
    if (at.begin.line == 0 || at.begin.line != at.end.line ||
        at.begin.line > starts_.size() || at.end.column < at.begin.column) {
      return {};
    }
    // Lines count from 1, so line N starts at starts_[N - 1] and runs to the start of line N + 1,
    // newline included, or to the end of the text for the last line.
    const std::size_t start = starts_[at.begin.line - 1];
    const std::size_t end =
        at.begin.line < starts_.size() ? starts_[at.begin.line] : text_.size();
    const std::string_view line = text_.substr(start, end - start);
    // Columns count characters but substr wants bytes. In the line "é" = 1e-400, quotes included,
    // the number starts at column 7; six characters lie before it, but é takes two bytes, so it
    // starts at byte 7.
    const std::size_t from = ByteOf(line, at.begin.column - 1);
    return line.substr(from, ByteOf(line, at.end.column - 1) - from);
  }

 private:
  // The byte where character `n` of `line` starts.
  static std::size_t ByteOf(std::string_view line, std::size_t n) {
    std::size_t i = 0;
    for (; i < line.size(); ++i) {
      // In UTF-8 a byte of the form 10xxxxxx continues a character. Other bytes start one, and
      // only those count `n` down. A count past the end gives the line's size, which substr
      // accepts.
      const bool starts = (static_cast<unsigned char>(line[i]) & 0xc0) != 0x80;
      if (starts && n-- == 0) break;
    }
    return i;
  }

  std::string_view text_;
  std::vector<std::size_t> starts_;
};

// The first float in `node` that the parser read as 0 though its digits
// are not all zero, named by `label`, as ParseNumber refuses it.
MaybeError Underflow(const Lines& lines, const std::string& name,
                     const toml::node& node, const std::string& label) {
  if (const auto* f = node.as_floating_point()) {
    // Only a value that came out as 0 can have underflowed, so the literal is looked up for zeros
    // alone.
    if (f->get() != 0) return std::nullopt;
    const std::string_view literal = lines.At(node.source());
    std::string digits(literal);
    // TOML allows underscores between digits, so they are taken out before ParseNumber sees the
    // text; the error still quotes the literal as written.
    std::erase(digits, '_');
    const Result<double> value = ParseNumber(digits);
    // An honest zero such as 0.0 reads without error and passes. Only the message "out of range"
    // counts, so this test depends on ParseNumber's wording and must change with it.
    if (value.ok() || !value.error->Text().starts_with("out of range")) {
      return std::nullopt;
    }
    return Error(Where(name, node.source()) + label +
                 ": out of range: " + Quoted(literal));
  }
  if (const auto* array = node.as_array()) {
    for (std::size_t i = 0; i < array->size(); ++i) {
      const toml::node& item = *array->get(i);
      // Builds the same names that ReadTables gives: the key "opening" becomes "opening 2" for the
      // second table, and its radius "opening 2: radius". Plain numbers in an array keep the
      // array's own label.
      const std::string inner =
          item.is_table() ? label + " " + std::to_string(i + 1) : label;
      if (MaybeError e = Underflow(lines, name, item, inner)) return e;
    }
  }
  if (const auto* table = node.as_table()) {
    for (const auto& [key, value] : *table) {
      const std::string inner =
          label.empty() ? Shown(key.str()) : label + ": " + Shown(key.str());
      if (MaybeError e = Underflow(lines, name, value, inner)) return e;
    }
  }
  return std::nullopt;
}

// Starts the walk at the top table with an empty label, so that a top key is named without a
// prefix.
MaybeError Underflow(std::string_view text, const std::string& name,
                     const toml::table& table) {
  return Underflow(Lines(text), name, table, "");
}

}  // namespace

MaybeError ReadParams(const std::string& text, const std::string& name,
                      const std::vector<Field>& fields) {
  // The parser's recursion follows the keys' nesting: refused here, a
  // deep one never reaches it.
  if (const std::size_t line = TooDeepLine(text, kMostKeyDepth)) {
    return Error(name + ":" + std::to_string(line) +
                 ": keys nested more than " + std::to_string(kMostKeyDepth) +
                 " deep");
  }
  toml::table table;
  try {
    table = toml::parse(text, name);
  } catch (const toml::parse_error& e) {
    return ParseError(text, name, e);
  }
  // Check every key before setting any, so that a refused file sets nothing.
  std::vector<std::pair<const Field*, const toml::node*>> found;
  for (const auto& [key, node] : table) {
    const Field* field = nullptr;
    for (const Field& f : fields) {
      if (f.key == key.str()) field = &f;
    }
    // The place is that of the key and not of its value, since the key is what is wrong.
    if (field == nullptr) {
      return Error(Where(name, key.source()) + "unknown key " +
                   Quoted(key.str()));
    }
    found.emplace_back(field, &node);
  }
  // Two keys that set one field: the file must say which.
  for (const auto& [field, node] : found) {
    if (field->overridden_by == nullptr) continue;
    for (const auto& [other, other_node] : found) {
      // Compares addresses, not values: the other field is the one whose `amount` is the very
      // optional that `overridden_by` points to. Kinds that do not use `amount` hold nullptr there
      // and cannot match.
      if (other->amount != field->overridden_by) continue;
      const toml::node* later =
          other_node->source().begin.line > node->source().begin.line
              ? other_node
              : node;
      return Error(Where(name, later->source()) + other->key + " and " +
                   field->key + " set the same field: give one of them");
    }
  }
  // A number too small for a double reads as 0; on the command line it is
  // out of range, and so it is here.
  if (MaybeError e = Underflow(text, name, table)) return e;
  // Values are set into copies first for the same reason.
  for (const auto& [field, node] : found) {
    double number = 0;
    Vec3 triple;
    std::int64_t count = 0;
    std::string str;
    std::optional<double> amount;
    bool flag = false;
    std::optional<bool> maybe_flag;
    std::vector<Opening> openings;
    std::optional<Board> board;
    std::vector<Post> posts;
    Field probe = *field;
    probe.number = &number;
    probe.triple = &triple;
    probe.count = &count;
    probe.text = &str;
    probe.amount = &amount;
    probe.flag = &flag;
    probe.maybe_flag = &maybe_flag;
    probe.openings = &openings;
    probe.board = &board;
    probe.posts = &posts;
    const toml::node* at = node;
    if (MaybeError e = SetFromNode(probe, *node, at)) {
      // Readers of tables already begin their message with a label, as in "opening 2: width: not a
      // number". Other kinds say only "not a number" and get the key in front here.
      return Error(Where(name, at->source()) +
                   (IsTable(field->kind) ? "" : field->key + ": ") + e->Text());
    }
  }
  for (const auto& [field, node] : found) {
    const toml::node* at = node;
    // The result is not looked at: it depends only on the kind and the node, and the same pair has
    // just passed in the loop above.
    SetFromNode(*field, *node, at);
    // Setting margin has to unset a clearance held from before, or the clearance would go on
    // standing for it. The conflict check above has made sure that the value dropped does not come
    // from this same file.
    if (field->overridden_by != nullptr) field->overridden_by->reset();
  }
  return std::nullopt;
}

MaybeError ReadParamsFile(const std::string& path,
                          const std::vector<Field>& fields,
                          const std::atomic<bool>* cancel) {
  // Standard input skips the test for a regular file, so a pipe or a terminal works, and its
  // descriptor is left open.
  if (path == "-") {
    Result<std::string> text =
        ReadBounded(STDIN_FILENO, "standard input", cancel);
    if (!text.ok()) return text.error;
    return ReadParams(text.value, "standard input", fields);
  }
  // The path as the messages show it.
  const std::string shown = Shown(path);
  // Looked at before it is opened: opening a FIFO waits for a writer, and
  // opening a device may do anything.
  struct stat status = {};
  // stat follows symbolic links, so a link to a regular file is accepted.
  if (stat(path.c_str(), &status) != 0) {
    return Error("open " + shown + ": " + SystemError(errno));
  }
  if (MaybeError e = NotRegular(shown, status)) return e;
  // If a FIFO takes the name after the stat, O_NONBLOCK keeps open from waiting for a writer.
  // O_NOCTTY keeps a terminal from becoming the controlling one, and O_CLOEXEC keeps the
  // descriptor out of programs started by exec.
  const int fd =
      open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return Error("open " + shown + ": " + SystemError(errno));
  // And again once open, in case another file took its name meanwhile.
  MaybeError refused;
  // fstat asks about the open descriptor, so the answer holds for what will be read, whatever
  // happens to the name.
  if (fstat(fd, &status) != 0) {
    refused = Error("read " + shown + ": " + SystemError(errno));
  } else {
    refused = NotRegular(shown, status);
  }
  if (refused) {
    close(fd);
    return refused;
  }
  Result<std::string> text = ReadBounded(fd, shown, cancel);
  // Closed before the result is looked at, so that success, failure and cancelling all release the
  // descriptor.
  close(fd);
  if (!text.ok()) return text.error;
  return ReadParams(text.value, shown, fields);
}

namespace {

// The value must already be TOML text: strings go through QuotedString first, numbers through
// FormatNumber.
void Line(std::string& out, const char* key, const std::string& value) {
  out += key;
  out += " = ";
  out += value;
  out += '\n';
}

template <class T>
std::string PairText(T a, T b) {
  std::string text = "[";
  // Whole numbers must stay TOML integers, because Counts refuses floats when the file is read
  // back; doubles need FormatNumber to read back as the same value.
  if constexpr (std::is_floating_point_v<T>) {
    text += FormatNumber(a);
    text += ", ";
    text += FormatNumber(b);
  } else {
    text += std::to_string(a);
    text += ", ";
    text += std::to_string(b);
  }
  text += ']';
  return text;
}

void Header(std::string& out, const std::string& key, const char* sub) {
  out += "\n[[";
  out += key;
  out += '.';
  out += sub;
  out += "]]\n";
}

// The board's own keys must all come before the first hole or socket: after a [[board.hole]]
// header, TOML gives every following key to that hole.
void FormatBoard(const Board& b, const std::string& key, std::string& out) {
  out += "\n[";
  out += key;
  out += "]\n";
  Line(out, "size", PairText(b.size.x, b.size.y));
  Line(out, "thickness", FormatNumber(b.thickness));
  Line(out, "height", FormatNumber(b.height));
  Line(out, "x", FormatNumber(b.x));
  Line(out, "y", FormatNumber(b.y));
  Line(out, "post_hole", FormatNumber(b.post_hole));
  Line(out, "socket_clearance", FormatNumber(b.socket_clearance));
  for (const BoardHole& h : b.holes) {
    Header(out, key, "hole");
    Line(out, "x", FormatNumber(h.x));
    Line(out, "y", FormatNumber(h.y));
    Line(out, "diameter", FormatNumber(h.diameter));
    if (h.post_hole) Line(out, "post_hole", FormatNumber(*h.post_hole));
  }
  for (const BoardSocket& s : b.sockets) {
    Header(out, key, "socket");
    Line(out, "face", QuotedString(FaceName(s.face)));
    Line(out, "x", FormatNumber(s.x));
    Line(out, "width", FormatNumber(s.width));
    Line(out, "height", FormatNumber(s.height));
    Line(out, "z", FormatNumber(s.z));
  }
}

// The tables of a field written as tables, each after a blank line.
void FormatTables(const Field& f, std::string& out) {
  switch (f.kind) {
    case FieldKind::kOpenings:
      for (const Opening& o : *f.openings) {
        out += "\n[[";
        out += f.key;
        out += "]]\n";
        Line(out, "face", QuotedString(FaceName(o.face)));
        Line(out, "x", FormatNumber(o.x));
        Line(out, "y", FormatNumber(o.y));
        // Writes one shape or the other, never both, since ReadOpening refuses a diameter beside a
        // width, height or radius.
        if (o.diameter) {
          Line(out, "diameter", FormatNumber(*o.diameter));
        } else {
          Line(out, "width", FormatNumber(o.width));
          Line(out, "height", FormatNumber(o.height));
          Line(out, "radius", FormatNumber(o.radius));
        }
        // A single opening needs neither key. A count of [3, 1] writes both, and the pitch is
        // never written without the count.
        if (o.count[0] != 1 || o.count[1] != 1) {
          Line(out, "count", PairText(o.count[0], o.count[1]));
          Line(out, "pitch", PairText(o.pitch[0], o.pitch[1]));
        }
      }
      return;
    case FieldKind::kPosts:
      for (const Post& p : *f.posts) {
        out += "\n[[";
        out += f.key;
        out += "]]\n";
        Line(out, "x", FormatNumber(p.x));
        Line(out, "y", FormatNumber(p.y));
        Line(out, "height", FormatNumber(p.height));
        Line(out, "diameter", FormatNumber(p.diameter));
        Line(out, "hole", FormatNumber(p.hole));
      }
      return;
    case FieldKind::kBoard:
      // The outer pointer is the field's target and the inner optional says whether there is a
      // board; without one, nothing is written.
      if (*f.board) FormatBoard(**f.board, f.key, out);
      return;
    default:
      return;
  }
}

}  // namespace

std::string FormatParams(const std::vector<Field>& fields) {
  std::string out;
  for (const Field& f : fields) {
    if (IsTable(f.kind)) continue;
    // The kind is tested before each pointer is followed: a field sets only the target of its own
    // kind, and the others are null.
    const bool optional = f.kind == FieldKind::kOptionalAmount ||
                          f.kind == FieldKind::kOptionalNumber ||
                          f.kind == FieldKind::kOptionalPositive;
    if (optional && !*f.amount) continue;
    if (f.kind == FieldKind::kOptionalFlag && !*f.maybe_flag) continue;
    if (f.kind == FieldKind::kOptionalText && !*f.maybe_text) continue;
    if (f.kind == FieldKind::kOptionalCountPair && !*f.count_pair) continue;
    if (f.kind == FieldKind::kNumbers && f.numbers->empty()) continue;
    // While clearance is set, margin is left out; a file with both would be refused by ReadParams.
    if (f.overridden_by != nullptr && *f.overridden_by) continue;
    out += f.key;
    out += " = ";
    switch (f.kind) {
      case FieldKind::kNumber:
      case FieldKind::kAngle:
      case FieldKind::kPositive:
        // An angle goes out as a plain number and so in radians, even if it was given as "5deg".
        out += FormatNumber(*f.number);
        break;
      case FieldKind::kTriple:
        out += '[';
        out += FormatNumber(f.triple->x);
        out += ", ";
        out += FormatNumber(f.triple->y);
        out += ", ";
        out += FormatNumber(f.triple->z);
        out += ']';
        break;
      case FieldKind::kCount:
        out += std::to_string(*f.count);
        break;
      case FieldKind::kText:
        out += QuotedString(*f.text);
        break;
      case FieldKind::kOptionalText:
        out += QuotedString(**f.maybe_text);
        break;
      case FieldKind::kOptionalAmount:
      case FieldKind::kOptionalNumber:
      case FieldKind::kOptionalPositive:
        out += FormatNumber(**f.amount);
        break;
      case FieldKind::kFlag:
        out += *f.flag ? "true" : "false";
        break;
      case FieldKind::kOptionalFlag:
        out += **f.maybe_flag ? "true" : "false";
        break;
      case FieldKind::kOptionalCountPair:
        out += PairText((**f.count_pair)[0], (**f.count_pair)[1]);
        break;
      case FieldKind::kNumbers:
        out += '[';
        for (std::size_t i = 0; i < f.numbers->size(); ++i) {
          if (i > 0) out += ", ";
          out += FormatNumber((*f.numbers)[i]);
        }
        out += ']';
        break;
      // Tables were skipped at the top of the loop, so these cases only keep the switch complete.
      case FieldKind::kOpenings:
      case FieldKind::kBoard:
      case FieldKind::kPosts:
        break;
    }
    out += "\n";
  }
  // TOML puts every key of the top table before the first table.
  for (const Field& f : fields) FormatTables(f, out);
  return out;
}

}  // namespace dorvik::params
